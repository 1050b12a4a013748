#pragma once
// The warm step: before a plain play the warm game of that instance is
// handed to the player and any other warm game ends; after the last game
// ends a warm-up is asked for. It stands around the launch body rather than
// in its list: it decides whether a launch runs at all (`start_launch`), and
// asks for the next one. The warm game itself is launch/warm_game.hpp; the
// parts this step takes from outside the launch are the launch body a
// warm-up starts its game with and the clock a handover reads its age by.
// The rest of the launcher reaches the warm game through the functions
// below, so it always goes through the launcher's own step.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/clock.hpp"

namespace tw::launch {

struct Launcher;

// The launch body: launcher, instance id, extra game arguments, bench,
// instant. Throws tw::Error with the launch's error.
using LaunchBody = std::function<asio::awaitable<void>(Launcher, std::string, std::vector<std::string>, bool, bool)>;

// Each part may be empty: a launcher wired without steps has no warm game.
struct WarmStep {
  // Ends the warm game, whatever instance it serves; true when there was one.
  std::function<bool(const Launcher&)> stop;
  // Hands the warm game of the instance to the player: true when it now
  // stands for the launch; after false no warm game is left. Reads and
  // writes the instance's files: called on the blocking pool.
  std::function<bool(const Launcher&, std::string_view)> show;
  // One more warm-up after the delay in ms; never waits for it.
  std::function<void(const Launcher&, std::uint64_t)> schedule;
};

// The launcher's own warm game: warm-ups launched through `body`, handovers
// timed by `clock`, which outlives the step.
WarmStep warm_game_step(LaunchBody body, const Clock& clock = system_clock());

// The launcher's warm step at work; without it (or the part) nothing is warm:
// false, and no warm-up.
bool stop_warm_game(const Launcher& l);
bool show_warm_game(const Launcher& l, std::string_view id);
void schedule_warm_up(const Launcher& l, std::uint64_t delay_ms);

}  // namespace tw::launch
