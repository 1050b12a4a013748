#pragma once
// The warm game in the application: the warm-up that picks the instance
// played last and starts it hidden through the launch body, the handover
// when the player presses Play for it, stopping it, and the page's two
// commands `instant_warm` and `instant_cool`. The pure decisions (age,
// fingerprint text, control file text, the pick) live in launch/warm.hpp.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "base/clock.hpp"
#include "launch/play.hpp"

namespace tw::app {

// Takes the warm game out of its slot, kills its process and drops its
// in-game link; the watcher finishes its run. True when there was one.
bool stop_instant_game(App& app);

// Hands the warm game of `id` over to the player: the game is told to show
// itself through its control file, gets its normal priority back and
// becomes an ordinary running game with one "game-state" "running". True
// when it now stands for the launch. A warm game that cannot be handed over
// (another instance, a changed fingerprint, too old, ended, control file not
// written) is stopped, and false leaves no warm game behind. The handover and
// the watcher claim the game through one compare-exchange on its
// `shown_at_ms`, so a game that ends meanwhile is never registered as running.
bool show_instant_game(const AppHandle& handle, App& app, std::string_view id, const Clock& clock = system_clock());

// The warm-up after `delay_ms`: with `instant_play` on and nothing warm,
// running or starting, warms the instance played last that uses the in-game
// client, holding `launch_gate` for the whole warm launch. Failures are one
// line on standard error.
asio::awaitable<void> instant_warm_task(AppHandle handle, App& app, std::uint64_t delay_ms, LaunchBody body);

// Spawns one more warm-up; never waits for it.
void schedule_instant_warm(const AppHandle& handle, App& app, std::uint64_t delay_ms, LaunchBody body);

// The warm game's services for the rest of the launcher, as the shell
// plugs them into `Services::warm`.
class WarmGameHooks : public WarmGameControl {
 public:
  explicit WarmGameHooks(LaunchBody body, const Clock& clock = system_clock())
      : body_(std::move(body)), clock_(clock) {}
  bool stop_instant_game(App& app) override;
  bool show_instant_game(const AppHandle& handle, App& app, std::string_view id) override;
  void schedule_instant_warm(const AppHandle& handle, App& app, std::uint64_t delay_ms) override;

 private:
  LaunchBody body_;
  const Clock& clock_;
};

inline constexpr std::uint64_t kInstantWarmCommandDelayMs = 1500;

asio::awaitable<void> instant_cool(App& state);
void instant_warm(const AppHandle& app, App& state);


}  // namespace tw::app
