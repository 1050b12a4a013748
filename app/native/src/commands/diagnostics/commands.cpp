#include "commands/diagnostics/commands.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/instance_idle.hpp"
#include "app/services.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "cleaner/cleaner.hpp"
#include "crash/exit.hpp"
#include "files/data_dir.hpp"
#include "files/shared_files_lock.hpp"
#include "gpu/preference.hpp"
#include "instance/fps_results.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "pcinfo/pcinfo.hpp"
#include "platform/opener.hpp"
#include "presets/compare.hpp"
#include "presets/graphics.hpp"
#include "presets/sources.hpp"
#include "presets/transfer.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// The work of each command is named before it is awaited: g++ 12 destroys a
// temporary lambda inside co_await twice.

// ---- crash ----

// On the command's own thread: one record read and one folder listing; the
// opener starts the desktop's handler without waiting for it.
void open_crash_report(const AppHandle&, App& state, std::string id) {
  const fs::path folder = files::instance_dir(state.data_root, id);
  const instance::InstanceMeta meta = instance::read_instance_meta(folder);
  platform::default_opener()->open_url(text::path_text(crash::crash_report_target(folder, meta.last_crash)));
}

// Under the record's lock, so the watcher's verdict of a game ending now is
// never lost to this write, nor this one to it.
asio::awaitable<void> dismiss_crash(App& state, const AppHandle& app, std::string id) {
  auto work = [&state, id = std::move(id)] {
    instance::update_instance_meta(state.record_locks, state.data_root, id,
                                   [](instance::InstanceMeta& meta) { meta.last_crash.reset(); });
  };
  co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// ---- graphics presets, settings comparison, copy and transfer ----

asio::awaitable<presets::ApplyResult> apply_preset(App& state, const AppHandle& app, std::string id,
                                                   std::string preset) {
  ensure_instance_idle(state, id, "changing graphics settings (Minecraft saves its own on exit)");
  auto work = [&state, id = std::move(id), preset = std::move(preset)] {
    const fs::path folder = files::instance_dir(state.data_root, id);
    (void)instance::read_instance_meta(folder);  // no record, nothing written
    presets::ApplyResult result;
    {
      const auto held = state.options_locks.lock(id);
      result = presets::apply_graphics_preset(folder, preset);
    }
    instance::update_instance_meta(state.record_locks, state.data_root, id,
                                   [&](instance::InstanceMeta& meta) { meta.graphics_preset = preset; });
    return result;
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<presets::SettingsComparison> compare_settings(App& state, const AppHandle& app, std::string id,
                                                             std::string path, std::string launcher) {
  auto work = [ours = files::instance_dir(state.data_root, id) / "options.txt", path = fs::path(path),
               launcher = std::move(launcher)] {
    return presets::compare_options_files(ours, presets::check_options_path(path), launcher);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<presets::ApplyResult> copy_settings(App& state, const AppHandle& app, std::string id,
                                                    std::string path, std::vector<std::string> keys) {
  ensure_instance_idle(state, id, "changing settings");
  auto work = [&state, id = std::move(id), path = fs::path(path), keys = std::move(keys)] {
    const fs::path folder = files::instance_dir(state.data_root, id);
    const fs::path theirs = presets::check_options_path(path);
    const auto held = state.options_locks.lock(id);
    return presets::copy_video_settings(folder, theirs, keys);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<presets::TransferResult> transfer_settings(App& state, const AppHandle& app, std::string id,
                                                          std::optional<std::string> from_id,
                                                          std::optional<std::string> from_path,
                                                          std::vector<std::string> parts) {
  ensure_instance_idle(state, id, "copying settings");
  auto work = [&state, id = std::move(id), from_id = std::move(from_id), from_path = std::move(from_path),
               parts = std::move(parts)] {
    const fs::path folder = files::instance_dir(state.data_root, id);
    fs::path source;
    if (from_id) {
      source = files::instance_dir(state.data_root, *from_id);
    } else if (from_path) {
      source = *from_path;
    } else {
      throw Error("Pick where to copy from.");
    }
    std::error_code ec;
    if (!fs::is_directory(source, ec)) throw Error("That folder does not exist.");
    // An id without a record names no instance: nothing is made inside it.
    (void)instance::read_instance_meta(folder);
    const auto held = state.options_locks.lock(id);
    return presets::copy_setting_files(source, folder, parts);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<std::vector<presets::SettingsSource>> settings_sources(App& state, const AppHandle& app,
                                                                       std::string id) {
  auto work = [data = state.data_root, id = std::move(id)] { return presets::settings_sources(data, id); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// ---- storage scan and clean-up ----

asio::awaitable<cleaner::StorageReport> storage_scan(App& state, const AppHandle& app) {
  auto work = [data = state.data_root] { return cleaner::storage_report(data); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// Any running game blocks it, and so does any install: an install may be
// writing files that no instance names yet.
asio::awaitable<std::uint64_t> storage_clean(App& state, const AppHandle& app, std::vector<std::string> groups) {
  const bool running = state.running_games.with([](const auto& games) { return !games.empty(); });
  if (running) throw Error("Close the game first.");
  auto alone = files::shared_files_lock().try_alone();
  if (!alone) throw Error("Wait for the install to finish first.");
  state.services.warm->stop_instant_game(state);
  auto work = [data = state.data_root, groups = std::move(groups)] { return cleaner::run_cleanup(data, groups); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// ---- PC information ----

asio::awaitable<pcinfo::PcInfo> pc_info(const AppHandle& app) {
  auto work = [] { return pcinfo::describe_pc(); };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// ---- graphics-processor preference ----

asio::awaitable<gpu::GpuPreferenceState> gpu_preference(App& state, const AppHandle& app) {
  auto work = [runtimes = files::runtimes_dir(state.data_root)] {
    return gpu::query_gpu_preference(gpu::user_preference_file(), runtimes);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

asio::awaitable<gpu::GpuPreferenceState> set_gpu_preference(App& state, const AppHandle& app, bool fast) {
  auto work = [runtimes = files::runtimes_dir(state.data_root), fast] {
    return gpu::apply_gpu_preference(gpu::user_preference_file(), runtimes, fast);
  };
  co_return co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

// ---- FPS results ----

asio::awaitable<void> delete_fps_result(App& state, const AppHandle& app, std::string id, std::uint64_t at_ms) {
  auto work = [&state, id = std::move(id), at_ms] {
    instance::remove_fps_result(state.record_locks, state.data_root, id, at_ms);
  };
  co_await async::run_blocking(app.runtime->blocking(), std::move(work));
}

}  // namespace

void register_diagnostics_commands(CommandTable& table) {
  table.add({
      sync_command<&open_crash_report>("open_crash_report", {"app", "state", "id"}),
      async_command<&dismiss_crash>("dismiss_crash", {"state", "app", "id"}),
      async_command<&apply_preset>("apply_preset", {"state", "app", "id", "preset"}),
      async_command<&copy_settings>("copy_settings", {"state", "app", "id", "path", "keys"}),
      async_command<&compare_settings>("compare_settings", {"state", "app", "id", "path", "launcher"}),
      async_command<&transfer_settings>("transfer_settings", {"state", "app", "id", "fromId", "fromPath", "parts"}),
      async_command<&settings_sources>("settings_sources", {"state", "app", "id"}),
      async_command<&storage_scan>("storage_scan", {"state", "app"}),
      async_command<&storage_clean>("storage_clean", {"state", "app", "groups"}),
      async_command<&pc_info>("pc_info", {"app"}),
      async_command<&gpu_preference>("gpu_preference", {"state", "app"}),
      async_command<&set_gpu_preference>("set_gpu_preference", {"state", "app", "fast"}),
      async_command<&delete_fps_result>("delete_fps_result", {"state", "app", "id", "atMs"}),
  });
}

}  // namespace tw::app
