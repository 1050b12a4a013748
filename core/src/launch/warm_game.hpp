#pragma once
// The warm game at work: the warm-up that picks the instance played last and
// starts it hidden through the launch body, the handover when the player
// presses Play for it, and stopping it. The pure decisions (age, fingerprint
// text, control file text, the pick) live in launch/warm.hpp.

#include <cstdint>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/clock.hpp"
#include "launch/launcher.hpp"
#include "launch/play.hpp"

namespace tw::launch {

// Takes the warm game out of its slot, kills its process and drops its
// in-game link; the watcher finishes its run. True when there was one.
bool stop_instant_game(GameTables& games);

// Hands the warm game of `id` over to the player: the game is told to show
// itself through its control file, gets its normal priority back and
// becomes an ordinary running game with one "game-state" "running". True
// when it now stands for the launch. A warm game that cannot be handed over
// (another instance, a changed fingerprint, too old, ended, control file not
// written) is stopped, and false leaves no warm game behind. The handover and
// the watcher claim the game through one compare-exchange on its
// `shown_at_ms`, so a game that ends meanwhile is never registered as running.
// Reads and writes the instance's files: call it on the blocking pool.
bool show_instant_game(const Launcher& l, std::string_view id, const Clock& clock = system_clock());

// The warm-up after `delay_ms`: with `instant_play` on and nothing warm,
// running or starting, warms the instance played last that uses the in-game
// client, holding `launch_gate` for the whole warm launch. Failures are one
// line on standard error.
asio::awaitable<void> instant_warm_task(Launcher l, std::uint64_t delay_ms, LaunchBody body);

// Spawns one more warm-up; never waits for it.
void schedule_instant_warm(Launcher l, std::uint64_t delay_ms, LaunchBody body);

}  // namespace tw::launch
