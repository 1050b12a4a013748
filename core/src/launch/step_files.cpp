/*
 * Runs the instance's file preparation and the settings copy on the blocking pool, each step
 * awaiting its work before the launch goes on.
 */
#include "launch/step_files.hpp"

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "launch/flow.hpp"
#include "launch/launcher.hpp"
#include "launch/state.hpp"

namespace tw::launch {

asio::awaitable<void> LaunchFilesStep::run(const Launcher& l, LaunchState& state) const {
  // Captures `state` by reference; `markers` is written only after the pool's work has ended.
  auto prepare = [&state] { return prepare_launch_files(state.dir, state.bench, state.instant); };
  state.markers = co_await async::run_blocking(l.runtime->blocking(), std::move(prepare));
}

asio::awaitable<void> SyncedSettingsStep::run(const Launcher& l, LaunchState& state) const {
  auto pull = [&l, &state] { pull_synced_or_warn(l.data_root, state.dir, state.meta.synced); };
  co_await async::run_blocking(l.runtime->blocking(), std::move(pull));
}

}  // namespace tw::launch
