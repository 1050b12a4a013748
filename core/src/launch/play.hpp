#pragma once
// A game run from the instance record to the running game: the launch guard
// every starter passes, the launch body, the start with its events and the
// hand-over to the watcher, the stop, and the retry without a blamed mod.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "instance/meta.hpp"
#include "launch/command.hpp"
#include "launch/launcher.hpp"

namespace tw::launch {

// The "-Dtarnwick.theme" value: the setting when the client knows it, else
// "light" when the desktop's applications are light and "dark" otherwise.
std::string client_theme(const std::string& setting, const std::function<bool()>& prefers_light);

// The launch body: the instance prepared for the in-game client, the
// refusals, options.txt, the client's switches, the link, the Java, the
// synced settings and the account, then `start_prepared_game`. With
// `instant` the game starts hidden at low priority as the warm game. Every
// file read and write runs on the blocking pool. Throws tw::Error with the
// launch's error.
asio::awaitable<void> run_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench,
                                 bool instant);

// The launch body: launcher, instance id, extra game arguments, bench,
// instant. Throws tw::Error with the launch's error.
using LaunchBody = std::function<asio::awaitable<void>(Launcher, std::string, std::vector<std::string>, bool, bool)>;

// The refusal of a launch whose instance is already starting or running.
inline constexpr const char* kAlreadyRunning = "This instance is already starting or running.";

// Decides about the warm game under `launch_gate`, refuses an instance that
// is already starting or running, and runs `body` with the instance held in
// `launching_ids` for the whole launch.
asio::awaitable<void> start_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench,
                                   LaunchBody body);
// The guard with `run_launch`.
asio::awaitable<void> start_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench);

// A player's launch once everything before Java is settled.
struct PreparedLaunch {
  std::filesystem::path instance_dir;
  instance::InstanceMeta meta;
  std::filesystem::path markers_path;
  LaunchOptions options;
  bool bench = false;
  bool instant = false;  // the warm game: no events, registered as `warm_game`
  std::optional<std::filesystem::path> client_jar;  // the in-game client it runs with
};

// Sends "starting", starts Java on the blocking pool (with one repair
// through `steps.repair` and one more start when the installed files
// changed), registers the game, starts its output readers, sends the marks
// and "running" and hands the game to its watcher. A failed start sends
// "exited" with the error, leaves nothing registered and throws the same
// error.
asio::awaitable<void> start_prepared_game(Launcher l, std::string id, PreparedLaunch launch);

// Records the user's stop request, then kills the game's own process.
asio::awaitable<void> stop_instance(GameTables& games, std::string id);

inline constexpr const char* kUnclearCrash = "This crash does not point clearly at that mod, so it was not disabled.";

// Switches off the mod the last crash blamed with high confidence, forgets
// the crash and plays again. The caller has made sure the game is closed.
asio::awaitable<void> disable_mod_and_retry(Launcher l, std::string id, std::string file);

}  // namespace tw::launch
