#pragma once
// The page's way into a game run: the launch guard every starter passes, the
// play command and the stop command.

#include <functional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace tw::lib {

// The launch body: handle, state, instance id, extra game arguments, bench,
// instant. Throws tw::Error with the launch's error.
using LaunchBody = std::function<asio::awaitable<void>(AppHandle, App&, std::string, std::vector<std::string>,
                                                       bool, bool)>;

// Decides about the warm game under `launch_gate`, refuses an instance that
// is already starting or running, and runs `body` with the instance held in
// `launching_ids` for the whole launch.
asio::awaitable<void> start_launch(const AppHandle& app, App& state, std::string id, std::vector<std::string> extra_args,
                                   bool bench, LaunchBody body);

// Records the user's stop request, then kills the game's own process.
asio::awaitable<void> stop_instance(App& state, std::string id);

void register_launch_commands(CommandTable& table);

}  // namespace tw::lib
