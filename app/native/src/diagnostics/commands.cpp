#include "diagnostics/commands.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "cleaner/cleaner.hpp"
#include "crash/exit.hpp"
#include "files/data_dir.hpp"
#include "files/shared_files_lock.hpp"
#include "gpu/preference.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "pcinfo/pcinfo.hpp"
#include "platform/opener.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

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

}  // namespace

void register_diagnostics_commands(CommandTable& table) {
  table.add({
      sync_command<&open_crash_report>("open_crash_report", {"app", "state", "id"}),
      async_command<&dismiss_crash>("dismiss_crash", {"state", "app", "id"}),
      async_command<&storage_scan>("storage_scan", {"state", "app"}),
      async_command<&storage_clean>("storage_clean", {"state", "app", "groups"}),
      async_command<&pc_info>("pc_info", {"app"}),
      async_command<&gpu_preference>("gpu_preference", {"state", "app"}),
      async_command<&set_gpu_preference>("set_gpu_preference", {"state", "app", "fast"}),
  });
}

}  // namespace tw::app
