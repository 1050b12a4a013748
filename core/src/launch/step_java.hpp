#pragma once
// The Java step: the Java the game runs with in place of the one the
// instance's `instance.json` names, when there is one (the override, or the
// fast Java), with a runtime installed now when the fast one is missing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "instance/meta.hpp"
#include "launch/services.hpp"
#include "launch/state.hpp"
#include "version/java_source.hpp"

namespace tw::http {
class HttpClient;
struct Endpoints;
}  // namespace tw::http

namespace tw::launch {

struct Launcher;

inline constexpr std::uint32_t kFastJavaMajor = 25;

// The Java to run instead of the one `instance.json` names, or none. The
// override wins; a fast Java is asked for only when the instance's own is
// older than 25 (or its version unknown): an installed one, else one
// installed now. A failed install keeps the instance's Java with a warning.
// With `pool` the instance's description and the installed runtimes are
// read there.
asio::awaitable<std::optional<std::filesystem::path>> choose_launch_java(const instance::InstanceMeta& meta,
                                                                         std::filesystem::path data_dir,
                                                                         std::filesystem::path instance_dir,
                                                                         JavaInstaller install,
                                                                         asio::thread_pool* pool = nullptr);

// The launcher's own installer: the Temurin runtime of a major version from
// the endpoints' Adoptium address (read at each install) over `http`, into
// the data folder's runtimes, its files on `pool`. Without a client every
// install fails with "the HTTP client is not available".
JavaInstaller adoptium_installer(std::shared_ptr<http::HttpClient> http, const http::Endpoints* endpoints,
                                 asio::thread_pool* pool, std::filesystem::path data_root);

// Reads the instance's record and folder; adds the Java to run.
struct JavaStep {
  explicit JavaStep(JavaInstaller installer = {}) : install(std::move(installer)) {}

  JavaInstaller install;

  std::string_view name() const noexcept { return "java"; }
  asio::awaitable<JavaChoice> run(const Launcher& l, const InstanceRecord& instance) const;

  // The Java to run for instance `meta` in `dir`, or none for the
  // description's own; a failed install keeps the instance's Java with a
  // warning. The files are read on `pool`.
  asio::awaitable<std::optional<std::filesystem::path>> choose(const instance::InstanceMeta& meta,
                                                               std::filesystem::path data_root,
                                                               std::filesystem::path dir, asio::thread_pool& pool) const;
};

}  // namespace tw::launch
