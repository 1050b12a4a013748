/*
 * Builds the game's environment in two parts: the variables of an opened link, then those from
 * gpu_offload_env, whose file reads run on the blocking pool.
 */
#include "launch/step_environment.hpp"

#include <utility>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "gpu/preference.hpp"
#include "instance/launch_description.hpp"
#include "launch/launcher.hpp"
#include "platform/machine.hpp"

namespace tw::launch {

namespace fs = std::filesystem;

asio::awaitable<EnvVars> gpu_offload_env(fs::path dir, std::optional<fs::path> java, asio::thread_pool& pool) {
  // The program that will run: the override or the chosen Java, else the
  // description's own.
  auto offload = [&dir, &java] {
    // With `java` set the description is not read at all. Only Error turns into an empty list
    // here; another exception type passes on to the awaiting step.
    try {
      const fs::path program = java ? *java : fs::path(instance::read_instance_spec(dir).java);
      return gpu::offload_env(gpu::user_preference_file(), program, platform::nvidia_driver_loaded());
    } catch (const Error&) {
      return EnvVars{};
    }
  };
  co_return co_await async::run_blocking(pool, std::move(offload));
}

asio::awaitable<Environment> EnvironmentStep::run(const Launcher& l, const InstanceRecord& instance,
                                                  const JavaChoice& java, const GameLink& link) const {
  Environment env;
  // This assigns the whole list, so it must come before the GPU variables are appended. Without a
  // link the list starts empty.
  if (link.opened) env.vars = link.opened->env();
  auto offloading = gpu_offload_env(instance.dir, java.path, l.runtime->blocking());
  const EnvVars offload = co_await std::move(offloading);
  env.vars.insert(env.vars.end(), offload.begin(), offload.end());
  co_return env;
}

}  // namespace tw::launch
