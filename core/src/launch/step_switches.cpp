/*
 * Settles how the game will run before its files and Java are prepared: it refuses launches that
 * cannot work, writes the window mode into options.txt and builds the JVM switches. `run` decides
 * from the record and the shipped jar whether the in-game client is in use, and `switches` learns
 * of that only through `client_jar` being set. Blocking file work goes to the pool and is awaited
 * piece by piece, so the first refusal comes before options.txt is touched.
 */
#include "launch/step_switches.hpp"

#include <optional>
#include <string>
#include <utility>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "launch/flow.hpp"
#include "launch/launcher.hpp"
#include "platform/process.hpp"
#include "skins/library.hpp"

namespace tw::launch {

namespace fs = std::filesystem;

std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_light) {
  if (setting == "dark" || setting == "oled" || setting == "light") return setting;
  // Matching above is exact, so "Dark" also ends up here. An empty `prefers_light` would throw
  // std::bad_function_call at this point, while the three known settings never call it.
  return prefers_light() ? "light" : "dark";
}

asio::awaitable<std::tuple<ClientInUse, Switches, LogNotes>> SwitchesStep::run(const Launcher& l,
                                                                               const LaunchRequest& request,
                                                                               const InstanceRecord& instance,
                                                                               const ShippedClientJar& jar) const {
  asio::thread_pool& pool = l.runtime->blocking();
  const instance::InstanceMeta& meta = instance.meta;
  // The refusals, then options.txt's window mode, then the switches.
  const bool client_in_use = meta.tarnwick_client && jar.path.has_value();
  if (auto refusal = client_refusal(request.bench, request.instant, client_in_use))
    throw Error(std::string(*refusal));
  const std::string window_mode = effective_window_mode(meta, request.bench);
  // The captured references stay valid because this coroutine remains suspended, with
  // `window_mode` in its frame, until the write has ended.
  auto write_options = [&l, &request, &instance, &window_mode] {
    return write_window_options(*l.options_locks, request.id, instance.dir, window_mode, instance.meta.minecraft,
                                request.instant);
  };
  LogNotes notes;
  std::optional<std::string> note = co_await async::run_blocking(pool, std::move(write_options));
  if (note) notes.lines.push_back(std::move(*note));
  ClientSwitches wanted{.mode = window_mode,
                        .minecraft = meta.minecraft,
                        .instant = request.instant,
                        .bench = request.bench,
                        .parent_pid = platform::process_id()};
  ClientInUse client;
  // Without the client `client_jar` stays empty, which makes `switches` skip the cape and theme,
  // and the record's FPS boost is not passed on.
  if (client_in_use) {
    client.jar = jar.path;
    wanted.client_jar = jar.path;
    wanted.fps_boost = meta.fps_boost;
  }
  // This only creates the coroutine; its body runs at the co_await below, so a refusal thrown
  // there comes after options.txt was written.
  auto switching = switches(std::move(wanted), *l.settings, l.data_root, pool);
  Switches jvm;
  jvm.args = co_await std::move(switching);
  co_return std::tuple(std::move(client), std::move(jvm), std::move(notes));
}

asio::awaitable<std::vector<std::string>> SwitchesStep::switches(ClientSwitches wanted,
                                                                 const Guarded<files::Settings>& settings,
                                                                 fs::path data_root, asio::thread_pool& pool) const {
  if (wanted.client_jar) {
    auto find_cape = [&data_root] { return skins::active_cape_file(data_root); };
    const std::optional<skins::ActiveCape> cape = co_await async::run_blocking(pool, std::move(find_cape));
    if (cape) {
      wanted.cape_image = cape->image;
      wanted.cape_frame_ms = cape->frame_ms;
    }
    // The lambda returns a copy, so the desktop is asked for its theme outside `with`.
    const std::string theme = settings.with([](const files::Settings& s) { return s.theme; });
    wanted.theme = client_theme(theme, prefers_light_theme);
  }
  co_return client_switches(wanted);
}

}  // namespace tw::launch
