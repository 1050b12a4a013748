/*
 * Settles how the game starts around the in-game client: the window mode in its options, the
 * launcher's JVM switches and the graphics variables. The command-line step first decides whether
 * the client is used, because the refusal and the switches depend on it, and leaves its results in
 * the launch state. The environment step reads the folder and the Java from that state, so both
 * must be settled before it runs. File work goes to the blocking pool.
 */
#include "launch/step_command.hpp"

#include <optional>
#include <string>
#include <utility>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "gpu/preference.hpp"
#include "instance/launch_description.hpp"
#include "launch/flow.hpp"
#include "launch/launcher.hpp"
#include "launch/state.hpp"
#include "platform/machine.hpp"
#include "platform/process.hpp"
#include "skins/library.hpp"

namespace tw::launch {

namespace fs = std::filesystem;

// Any value but the three named ones, an empty one included, asks the desktop, so `prefers_light`
// must be callable then.
std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_light) {
  if (setting == "dark" || setting == "oled" || setting == "light") return setting;
  return prefers_light() ? "light" : "dark";
}

asio::awaitable<void> CommandLineStep::run(const Launcher& l, LaunchState& state) const {
  asio::thread_pool& pool = l.runtime->blocking();
  const instance::InstanceMeta& meta = state.meta;
  // The refusals, then options.txt's window mode, then the switches.
  state.client_in_use = meta.tarnwick_client && state.client_jar.has_value();
  // Refusing before the options are written leaves the instance's file untouched by a launch that
  // will not happen.
  if (auto refusal = client_refusal(state.bench, state.instant, state.client_in_use))
    throw Error(std::string(*refusal));
  state.window_mode = effective_window_mode(meta, state.bench);
  // The references stay good because the write is awaited here, before this coroutine goes on or
  // ends.
  auto write_options = [&l, &state] {
    return write_window_options(*l.options_locks, state.id, state.dir, state.window_mode, state.meta.minecraft,
                                state.instant);
  };
  std::optional<std::string> note = co_await async::run_blocking(pool, std::move(write_options));
  if (note) state.log_notes.push_back(std::move(*note));
  ClientSwitches wanted{.mode = state.window_mode,
                        .minecraft = meta.minecraft,
                        .instant = state.instant,
                        .bench = state.bench,
                        .parent_pid = platform::process_id()};
  // Without the client the jar stays unset even when one is shipped, which is what makes
  // `client_switches` refuse borderless where it needs the client.
  if (state.client_in_use) {
    wanted.client_jar = state.client_jar;
    wanted.fps_boost = meta.fps_boost;
  }
  auto switching = switches(std::move(wanted), *l.settings, l.data_root, pool);
  state.switches = co_await std::move(switching);
}

asio::awaitable<std::vector<std::string>> CommandLineStep::switches(ClientSwitches wanted,
                                                                    const Guarded<files::Settings>& settings,
                                                                    fs::path data_root, asio::thread_pool& pool) const {
  // The cape and the theme are looked up only with a jar, as `client_switches` reads them only
  // then.
  if (wanted.client_jar) {
    auto find_cape = [&data_root] { return skins::active_cape_file(data_root); };
    const std::optional<skins::ActiveCape> cape = co_await async::run_blocking(pool, std::move(find_cape));
    if (cape) {
      wanted.cape_image = cape->image;
      wanted.cape_frame_ms = cape->frame_ms;
    }
    // The setting is copied out first, so the desktop is asked without holding the settings'
    // guard.
    const std::string theme = settings.with([](const files::Settings& s) { return s.theme; });
    wanted.theme = client_theme(theme, prefers_light_theme);
  }
  co_return client_switches(wanted);
}

// With `java` given, the description is not read at all. An `Error` on the way gives no variables
// rather than a failed launch: the game then starts without the offload settings.
asio::awaitable<EnvVars> gpu_offload_env(fs::path dir, std::optional<fs::path> java, asio::thread_pool& pool) {
  // The program that will run: the override or the chosen Java, else the
  // description's own.
  auto offload = [&dir, &java] {
    try {
      const fs::path program = java ? *java : fs::path(instance::read_instance_spec(dir).java);
      return gpu::offload_env(gpu::user_preference_file(), program, platform::nvidia_driver_loaded());
    } catch (const Error&) {
      return EnvVars{};
    }
  };
  co_return co_await async::run_blocking(pool, std::move(offload));
}

asio::awaitable<void> EnvironmentStep::run(const Launcher& l, LaunchState& state) const {
  auto offloading = gpu_offload_env(state.dir, state.java, l.runtime->blocking());
  const EnvVars offload = co_await std::move(offloading);
  // Appended, so variables already in the environment keep their place ahead of these.
  state.env.insert(state.env.end(), offload.begin(), offload.end());
}

}  // namespace tw::launch
