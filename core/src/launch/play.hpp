#pragma once
// A game run from the instance record to the running game: the launch guard
// every starter passes, the launch body that walks the launcher's list of
// steps (launch/steps.hpp), the stop, and the retry without a blamed mod.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "launch/launcher.hpp"
#include "launch/step_warm.hpp"

namespace tw::launch {

// The launch body: the launcher's steps in their order over one launch
// state (launch/steps.cpp), from the instance's record to the start. A step
// that fails ends the launch there, and the steps before it undo what they
// left outside it, the latest first. With `instant` the game starts hidden
// at low priority as the warm game. Every file read and write runs on the
// blocking pool. Throws tw::Error with the launch's error.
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
