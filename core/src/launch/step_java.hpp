#pragma once
// The Java step: the Java the game runs with in place of the one the
// instance's `instance.json` names, when there is one (the override, or the
// fast Java: see `choose_launch_java` in launch/flow.hpp), with a runtime
// installed now when the fast one is missing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "instance/meta.hpp"
#include "launch/flow.hpp"

namespace tw::http {
class HttpClient;
struct Endpoints;
}  // namespace tw::http

namespace tw::launch {

// The launcher's own installer: the Temurin runtime of a major version from
// the endpoints' Adoptium address (read at each install) over `http`, into
// the data folder's runtimes, its files on `pool`. Without a client every
// install fails with "the HTTP client is not available".
JavaInstaller adoptium_installer(std::shared_ptr<http::HttpClient> http, const http::Endpoints* endpoints,
                                 asio::thread_pool* pool, std::filesystem::path data_root);

struct JavaStep {
  JavaInstaller install;

  // The Java to run for instance `meta` in `dir`, or none for the
  // description's own; a failed install keeps the instance's Java with a
  // warning. The files are read on `pool`.
  asio::awaitable<std::optional<std::filesystem::path>> run(const instance::InstanceMeta& meta,
                                                            std::filesystem::path data_root,
                                                            std::filesystem::path dir, asio::thread_pool& pool) const;
};

}  // namespace tw::launch
