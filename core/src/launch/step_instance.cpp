/*
 * Turns the request's instance id into a folder, reads the record there on the blocking pool, then
 * looks up the client jar.
 */
#include "launch/step_instance.hpp"

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "client/jars.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "launch/launcher.hpp"

namespace tw::launch {

asio::awaitable<std::tuple<InstanceRecord, ShippedClientJar>> InstanceStep::run(const Launcher& l,
                                                                                const LaunchRequest& request) const {
  InstanceRecord record;
  record.dir = files::instance_dir(l.data_root, request.id);
  auto read = [&record] { return instance::read_instance_meta(record.dir); };
  record.meta = co_await async::run_blocking(l.runtime->blocking(), std::move(read));
  // Must follow the read, since the jar is picked by the record's `minecraft` value; a failed read
  // throws before this.
  ShippedClientJar jar{client::bundled_client_jar(*l.client_jars, record.meta.minecraft)};
  co_return std::tuple(std::move(record), std::move(jar));
}

}  // namespace tw::launch
