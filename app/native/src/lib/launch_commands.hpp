#pragma once
// The page's way into a game run: the launch guard every starter passes, the
// play command and the stop command.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "instance/meta.hpp"
#include "launch/command.hpp"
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

// A player's launch once everything before Java is settled.
struct PreparedLaunch {
  std::filesystem::path instance_dir;
  instance::InstanceMeta meta;
  std::filesystem::path markers_path;
  launch::LaunchOptions options;
  bool bench = false;
};

// Reinstalls the instance's files in the folder; throws on failure.
using RepairFiles = std::function<asio::awaitable<void>(std::filesystem::path)>;

// Sends "starting", starts Java on the blocking pool (with one repair and one
// more start when the installed files changed), registers the game, starts
// its output readers, sends the marks and "running" and hands the game to
// its watcher. A failed start sends "exited" with the error, leaves nothing
// registered and throws the same error.
asio::awaitable<void> start_prepared_game(const AppHandle& app, App& state, std::string id, PreparedLaunch launch,
                                          RepairFiles repair);

// Records the user's stop request, then kills the game's own process.
asio::awaitable<void> stop_instance(App& state, std::string id);

void register_launch_commands(CommandTable& table);

}  // namespace tw::lib
