#include "launch/flow.hpp"

#include <cstdio>
#include <system_error>
#include <utility>

#include "async/await.hpp"
#include "base/error.hpp"
#include "files/synced.hpp"
#include "instance/launch_description.hpp"
#include "java/discovery.hpp"
#include "launch/output.hpp"
#include "presets/options.hpp"
#include "version/rules.hpp"

namespace tw::launch {

std::optional<std::string_view> client_refusal(bool bench, bool instant, bool client_in_use) {
  if (client_in_use) return std::nullopt;
  if (bench) return kBenchNeedsClient;
  if (instant) return kInstantNeedsClient;
  return std::nullopt;
}

std::string effective_window_mode(const instance::InstanceMeta& meta, bool bench) {
  return bench ? std::string("windowed") : meta.window_mode;
}

bool borderless_needs_client(std::string_view mode, std::string_view minecraft) {
  return mode == "borderless" && minecraft.size() >= 2 && minecraft.starts_with("1.");
}

void write_window_options(instance::RecordLocks& options_locks, std::string_view id,
                          const std::filesystem::path& instance_dir, std::string_view mode,
                          std::string_view minecraft, bool instant) {
  const auto held = options_locks.lock(id);
  presets::set_fullscreen_option(instance_dir, mode, minecraft);
  if (instant) presets::set_fullscreen_option(instance_dir, "windowed", minecraft);
}

std::filesystem::path prepare_launch_files(const std::filesystem::path& instance_dir, bool bench, bool instant) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (instant) fs::remove(instance_dir / ".tarnwick-instant", ignored);
  if (bench) fs::remove(instance_dir / "tarnwick-fpsbench.json", ignored);
  const fs::path logs = instance_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) throw Error(ec.message(), ErrorKind::io).with_errno(ec.value());
  const fs::path markers = markers_path(instance_dir);
  fs::remove(markers, ignored);
  return markers;
}

void pull_synced_or_warn(const std::filesystem::path& data_dir, const std::filesystem::path& instance_dir,
                         const std::vector<std::string>& keys) {
  try {
    files::pull_synced(data_dir, instance_dir, keys);
  } catch (...) {
    std::fprintf(stderr, "synced settings not copied: %s\n", current_error_text().c_str());
  }
}

namespace {

std::optional<std::uint32_t> own_java_major(const std::filesystem::path& instance_dir) {
  try {
    return version::java_major_version(instance::read_instance_spec(instance_dir).java_version);
  } catch (...) {
    return std::nullopt;  // an unreadable description counts as an unknown version
  }
}

struct FastJava {
  bool own_is_new_enough = false;
  std::optional<std::filesystem::path> installed;
};

}  // namespace

asio::awaitable<std::optional<std::filesystem::path>> choose_launch_java(const instance::InstanceMeta& meta,
                                                                         std::filesystem::path data_dir,
                                                                         std::filesystem::path instance_dir,
                                                                         JavaInstaller install, asio::thread_pool* pool) {
  if (meta.java_override) co_return *meta.java_override;
  if (!meta.fast_java) co_return std::nullopt;
  // The instance's own Java and an installed fast one, from the files.
  auto look = [&data_dir, &instance_dir]() -> FastJava {
    auto major = own_java_major(instance_dir);
    if (major && *major >= kFastJavaMajor) return {true, std::nullopt};
    auto found = java::find_temurin_jdk(data_dir, kFastJavaMajor);
    return {false, found ? std::optional(found->path) : std::nullopt};
  };
  FastJava fast;
  if (pool) {
    auto looking = async::run_blocking(*pool, std::move(look));
    fast = co_await std::move(looking);
  } else {
    fast = look();
  }
  if (fast.own_is_new_enough) co_return std::nullopt;
  if (fast.installed) co_return *fast.installed;
  std::string failure;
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

}  // namespace tw::launch
