/*
 * Carries out the page's launch commands by passing each one to the game lifecycle with the
 * launcher for the current state and application. Playing, playing into a server or world and the
 * FPS test share start_launch and differ in the arguments and the final flag. Stopping uses the
 * games table, and the warm game is reached through Services::warm.
 */
#include "commands/launch/play_commands.hpp"

#include <utility>

#include "app/instance_idle.hpp"
#include "app/services.hpp"
#include "launch/game_watch.hpp"
#include "launch/play.hpp"
#include "launch/prepare.hpp"
#include "commands/launch/wiring.hpp"

namespace tw::app {

// Plain statements around each await: g++ 12 destroys a coroutine's
// temporaries of an awaited call twice.

asio::awaitable<void> launch_instance(CommandContext ctx, std::string id) {
  std::vector<std::string> none;
  auto launching = launch::start_launch(launcher_of(ctx.state, ctx.app), std::move(id), std::move(none), false);
  co_await std::move(launching);
}

asio::awaitable<void> play_into(CommandContext ctx, std::string id, std::optional<std::string> server,
                                std::optional<std::string> world) {
  // An absent server or world is passed on as an empty optional, leaving quick_play_args to work
  // out the arguments.
  std::vector<std::string> args = launch::quick_play_args(server, world);
  auto launching = launch::start_launch(launcher_of(ctx.state, ctx.app), std::move(id), std::move(args), false);
  co_await std::move(launching);
}

asio::awaitable<void> disable_mod_and_retry(CommandContext ctx, std::string id, std::string file) {
  // Has to come before the retry, which changes the instance's mods and takes id with it.
  ensure_instance_idle(ctx.state, id, "changing mods");
  auto retrying = launch::disable_mod_and_retry(launcher_of(ctx.state, ctx.app), std::move(id), std::move(file));
  co_await std::move(retrying);
}

asio::awaitable<void> run_fps_bench(CommandContext ctx, std::string id) {
  std::vector<std::string> none;
  // True marks the run as the FPS test; the other launches pass false.
  auto launching = launch::start_launch(launcher_of(ctx.state, ctx.app), std::move(id), std::move(none), true);
  co_await std::move(launching);
}

asio::awaitable<void> stop_instance(CommandContext ctx, std::string id) {
  auto stopping = launch::stop_instance(ctx.state.games, std::move(id));
  co_await std::move(stopping);
}

asio::awaitable<std::vector<std::string>> game_log(CommandContext ctx, std::string id) {
  auto reading = launch::game_log(launcher_of(ctx.state, ctx.app), std::move(id));
  co_return co_await std::move(reading);
}

asio::awaitable<void> instant_cool(CommandContext ctx) {
  // Kept in a variable so that the gate stays taken while the warm game is stopped.
  auto permit = co_await ctx.state.launch_gate.acquire();
  ctx.state.services.warm->stop_instant_game(ctx.state);
}

void instant_warm(CommandContext ctx) {
  ctx.state.services.warm->schedule_instant_warm(ctx.app, ctx.state, kInstantWarmCommandDelayMs);
}

}  // namespace tw::app
