/*
 * Decides which Java replaces the instance's own, where an empty result means no replacement.
 * JavaStep::run calls choose, which hands the step's installer to choose_launch_java; that
 * function returns at its first answer and reaches the installer last. adoptium_installer makes an
 * installer whose every call starts its own install_from_adoptium coroutine.
 */
#include "launch/step_java.hpp"

#include <cstdio>
#include <utility>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "instance/launch_description.hpp"
#include "java/discovery.hpp"
#include "java/download.hpp"
#include "launch/launcher.hpp"
#include "version/rules.hpp"

namespace tw::launch {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint32_t> own_java_major(const std::filesystem::path& instance_dir) {
  try {
    return version::java_major_version(instance::read_instance_spec(instance_dir).java_version);
  } catch (...) {
    return std::nullopt;  // an unreadable description counts as an unknown version
  }
}

// What the file lookup found. When `own_is_new_enough` is true, `installed` is left empty because
// no search was made.
struct FastJava {
  bool own_is_new_enough = false;
  std::optional<std::filesystem::path> installed;
};

asio::awaitable<version::JavaInstall> install_from_adoptium(std::shared_ptr<http::HttpClient> http,
                                                            const http::Endpoints* endpoints, asio::thread_pool* pool,
                                                            fs::path data_root, std::uint32_t major) {
  if (!http) throw Error("the HTTP client is not available");
  java::JavaDownloadOptions options;
  // Read through the pointer when the install runs, so `endpoints` must still be alive then.
  options.adoptium = endpoints->adoptium;
  auto installing = java::install_java_runtime(*http, *pool, std::move(data_root), major, std::move(options));
  co_return co_await std::move(installing);
}

}  // namespace

asio::awaitable<std::optional<std::filesystem::path>> choose_launch_java(const instance::InstanceMeta& meta,
                                                                         std::filesystem::path data_dir,
                                                                         std::filesystem::path instance_dir,
                                                                         JavaInstaller install, asio::thread_pool* pool) {
  // Returned as given, without a check that the path exists, and even when `fast_java` is off.
  if (meta.java_override) co_return *meta.java_override;
  if (!meta.fast_java) co_return std::nullopt;
  // The instance's own Java and an installed fast one, from the files.
  auto look = [&data_dir, &instance_dir]() -> FastJava {
    auto major = own_java_major(instance_dir);
    // With the limit at 25, an own Java of 25 or 26 stops here, while 21 or an unknown version
    // goes on to the search.
    if (major && *major >= kFastJavaMajor) return {true, std::nullopt};
    auto found = java::find_temurin_jdk(data_dir, kFastJavaMajor);
    return {false, found ? std::optional(found->path) : std::nullopt};
  };
  FastJava fast;
  // Without a pool the same lookup runs directly and blocks the calling thread until the files are
  // read.
  if (pool) {
    auto looking = async::run_blocking(*pool, std::move(look));
    fast = co_await std::move(looking);
  } else {
    fast = look();
  }
  if (fast.own_is_new_enough) co_return std::nullopt;
  if (fast.installed) co_return *fast.installed;
  std::string failure;
  // Any exception from starting or awaiting the install ends in the warning below, so a failed
  // download does not stop the launch.
  try {
    auto installing = install(kFastJavaMajor);
    auto installed = co_await std::move(installing);
    co_return installed.path;
  } catch (...) {
    failure = current_error_text();
  }
  std::fprintf(stderr, "Java 25 not available, using the instance's Java: %s\n", failure.c_str());
  co_return std::nullopt;
}

// The returned function can be called more than once: each call copies `http` and `data_root` into
// the new coroutine.
JavaInstaller adoptium_installer(std::shared_ptr<http::HttpClient> http, const http::Endpoints* endpoints,
                                 asio::thread_pool* pool, fs::path data_root) {
  // The install takes its own copies: a closure's captures must not be what
  // a suspended coroutine reads.
  return [http = std::move(http), endpoints, pool, data_root = std::move(data_root)](std::uint32_t major) {
    return install_from_adoptium(http, endpoints, pool, data_root, major);
  };
}

asio::awaitable<JavaChoice> JavaStep::run(const Launcher& l, const InstanceRecord& instance) const {
  auto choosing = choose(instance.meta, l.data_root, instance.dir, l.runtime->blocking());
  JavaChoice java;
  java.path = co_await std::move(choosing);
  co_return java;
}

asio::awaitable<std::optional<fs::path>> JavaStep::choose(const instance::InstanceMeta& meta, fs::path data_root,
                                                          fs::path dir, asio::thread_pool& pool) const {
  // `install` is passed by value, so the coroutine works on its own copy of the step's installer,
  // while `meta` stays a reference the caller must keep alive.
  auto choosing = choose_launch_java(meta, std::move(data_root), std::move(dir), install, &pool);
  co_return co_await std::move(choosing);
}

}  // namespace tw::launch
