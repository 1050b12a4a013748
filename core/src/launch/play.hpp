#pragma once
// A game run from the instance record to the running game: the launch guard
// every starter passes, the launch body as its named steps
// (launch/steps.hpp), the stop, and the retry without a blamed mod.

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

// The launch body: the instance's record, then the steps in their order
// (the content sync, the account, the refusals, options.txt and the
// switches, the link, the launch files, the Java, the synced settings and
// the environment), then `start_prepared_game`. With `instant` the game
// starts hidden at low priority as the warm game. Every file read and write
// runs on the blocking pool. Throws tw::Error with the launch's error.
asio::awaitable<void> run_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench,
                                 bool instant);

// The refusal of a launch whose instance is already starting or running.
inline constexpr const char* kAlreadyRunning = "This instance is already starting or running.";

// Decides about the warm game under `launch_gate`, refuses an instance that
// is already starting or running, and runs `body` with the instance held in
// `launching_ids` for the whole launch.
asio::awaitable<void> start_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench,
                                   LaunchBody body);
// The guard with `run_launch`.
asio::awaitable<void> start_launch(Launcher l, std::string id, std::vector<std::string> extra_args, bool bench);

// Records the user's stop request, then kills the game's own process.
asio::awaitable<void> stop_instance(GameTables& games, std::string id);

inline constexpr const char* kUnclearCrash = "This crash does not point clearly at that mod, so it was not disabled.";

// Switches off the mod the last crash blamed with high confidence, forgets
// the crash and plays again. The caller has made sure the game is closed.
asio::awaitable<void> disable_mod_and_retry(Launcher l, std::string id, std::string file);

}  // namespace tw::launch
