/*
 * Pulls the instance's synced settings on the blocking pool and waits for the end, so the next
 * step starts after the copy.
 */
#include "launch/step_synced_settings.hpp"

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "launch/flow.hpp"
#include "launch/launcher.hpp"

namespace tw::launch {

asio::awaitable<void> SyncedSettingsStep::run(const Launcher& l, const InstanceRecord& instance) const {
  auto pull = [&l, &instance] { pull_synced_or_warn(l.data_root, instance.dir, instance.meta.synced); };
  co_await async::run_blocking(l.runtime->blocking(), std::move(pull));
}

}  // namespace tw::launch
