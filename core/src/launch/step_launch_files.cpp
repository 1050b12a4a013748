/*
 * Prepares the instance's folder on the blocking pool and hands on the resulting path as the run's
 * markers.
 */
#include "launch/step_launch_files.hpp"

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "launch/flow.hpp"
#include "launch/launcher.hpp"

namespace tw::launch {

asio::awaitable<Markers> LaunchFilesStep::run(const Launcher& l, const LaunchRequest& request,
                                              const InstanceRecord& instance) const {
  // `request` and `instance` are captured by reference, so the caller must keep both alive until
  // the await ends.
  auto prepare = [&request, &instance] { return prepare_launch_files(instance.dir, request.bench, request.instant); };
  Markers markers;
  markers.path = co_await async::run_blocking(l.runtime->blocking(), std::move(prepare));
  co_return markers;
}

}  // namespace tw::launch
