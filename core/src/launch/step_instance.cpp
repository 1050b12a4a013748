#include "launch/step_instance.hpp"

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "client/jars.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "launch/launcher.hpp"
#include "launch/state.hpp"

namespace tw::launch {

asio::awaitable<void> InstanceStep::run(const Launcher& l, LaunchState& state) const {
  state.dir = files::instance_dir(l.data_root, state.id);
  auto read = [&state] { return instance::read_instance_meta(state.dir); };
  state.meta = co_await async::run_blocking(l.runtime->blocking(), std::move(read));
  state.client_jar = client::bundled_client_jar(*l.client_jars, state.meta.minecraft);
}

}  // namespace tw::launch
