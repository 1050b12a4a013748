#pragma once
// The switches step: the refusals of a launch that cannot work, whether the
// in-game client runs, options.txt's window mode and the launcher's own JVM
// switches (with the in-game client, its jar, the FPS boost, the active
// cape and the theme). The command line itself is built and started by the
// start step (launch/step_start.hpp, launch/command.hpp).

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/guarded.hpp"
#include "files/settings.hpp"
#include "launch/prepare.hpp"
#include "launch/state.hpp"

namespace tw::launch {

struct Launcher;

// The "-Dtarnwick.theme" value: the setting when the client knows it, else
// "light" when the desktop's applications are light and "dark" otherwise.
std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_light);

// Reads the request, the record and the client jar; adds whether the client
// runs, the switches and the launch log's notes, and writes the window mode
// into options.txt. Throws the refusal of a launch that needs the client
// without it.
struct SwitchesStep {
  explicit SwitchesStep(std::function<bool()> prefers_light = {}) : prefers_light_theme(std::move(prefers_light)) {}

  // Whether the desktop's applications are light; asked only when the
  // theme setting leaves it to the desktop.
  std::function<bool()> prefers_light_theme;

  std::string_view name() const noexcept { return "switches"; }
  asio::awaitable<std::tuple<ClientInUse, Switches, LogNotes>> run(const Launcher& l, const LaunchRequest& request,
                                                                   const InstanceRecord& instance,
                                                                   const ShippedClientJar& jar) const;

  // The switches of `wanted`; with a client jar in it, the active cape (read
  // on `pool`) and the theme from `settings` are added first. Throws the
  // borderless refusal when borderless needs the client and it is not used.
  asio::awaitable<std::vector<std::string>> switches(ClientSwitches wanted, const Guarded<files::Settings>& settings,
                                                     std::filesystem::path data_root, asio::thread_pool& pool) const;
};

}  // namespace tw::launch
