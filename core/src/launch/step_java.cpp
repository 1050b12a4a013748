#include "launch/step_java.hpp"

#include <utility>

#include "base/error.hpp"
#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "java/download.hpp"

namespace tw::launch {

namespace fs = std::filesystem;

namespace {

asio::awaitable<version::JavaInstall> install_from_adoptium(std::shared_ptr<http::HttpClient> http,
                                                            const http::Endpoints* endpoints, asio::thread_pool* pool,
                                                            fs::path data_root, std::uint32_t major) {
  if (!http) throw Error("the HTTP client is not available");
  java::JavaDownloadOptions options;
  options.adoptium = endpoints->adoptium;
  auto installing = java::install_java_runtime(*http, *pool, std::move(data_root), major, std::move(options));
  co_return co_await std::move(installing);
}

}  // namespace

JavaInstaller adoptium_installer(std::shared_ptr<http::HttpClient> http, const http::Endpoints* endpoints,
                                 asio::thread_pool* pool, fs::path data_root) {
  // The install takes its own copies: a closure's captures must not be what
  // a suspended coroutine reads.
  return [http = std::move(http), endpoints, pool, data_root = std::move(data_root)](std::uint32_t major) {
    return install_from_adoptium(http, endpoints, pool, data_root, major);
  };
}

asio::awaitable<std::optional<fs::path>> JavaStep::run(const instance::InstanceMeta& meta, fs::path data_root,
                                                       fs::path dir, asio::thread_pool& pool) const {
  auto choosing = choose_launch_java(meta, std::move(data_root), std::move(dir), install, &pool);
  co_return co_await std::move(choosing);
}

}  // namespace tw::launch
