#include "diagnostics/commands.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "cleaner/cleaner.hpp"
#include "files/data_dir.hpp"
#include "files/shared_files_lock.hpp"
#include "gpu/preference.hpp"
#include "pcinfo/pcinfo.hpp"

namespace tw::app {
namespace {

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
      async_command<&storage_scan>("storage_scan", {"state", "app"}),
      async_command<&storage_clean>("storage_clean", {"state", "app", "groups"}),
      async_command<&pc_info>("pc_info", {"app"}),
      async_command<&gpu_preference>("gpu_preference", {"state", "app"}),
      async_command<&set_gpu_preference>("set_gpu_preference", {"state", "app", "fast"}),
  });
}

}  // namespace tw::app
