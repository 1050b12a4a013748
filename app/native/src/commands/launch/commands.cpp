/*
 * Defines the page's launch commands as coroutines and enters them in the command table under the
 * names the page calls. The commands that play a game, and the one that reads its output, fetch
 * the App's launcher through launcher_of, which throws when none is wired; stopping works on the
 * games table instead. The two warm game commands go through Services::warm, and cooling first
 * waits its turn at launch_gate.
 */
#include "commands/launch/commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/dispatch.hpp"
#include "app/instance_idle.hpp"
#include "app/services.hpp"
#include "async/acquire.hpp"
#include "commands/launch/wiring.hpp"
#include "files/data_dir.hpp"
#include "launch/game_watch.hpp"
#include "launch/play.hpp"
#include "launch/prepare.hpp"

namespace tw::app {

// The page's launch commands: each reads its arguments and hands the run to
// the game lifecycle in core (launch/play.hpp, launch/warm_game.hpp).
asio::awaitable<void> launch_instance(CommandContext ctx, std::string id);
// The strings come by value because an asio awaitable starts only when it is awaited: they live in
// the coroutine's frame, where a reference could outlast its text.
asio::awaitable<void> play_into(CommandContext ctx, std::string id, std::optional<std::string> server,
                                std::optional<std::string> world);
// Switches off the mod the last crash blamed with high confidence, forgets
// the crash and plays again.
asio::awaitable<void> disable_mod_and_retry(CommandContext ctx, std::string id, std::string file);
asio::awaitable<void> run_fps_bench(CommandContext ctx, std::string id);
// Records the user's stop request, then kills the game's own process.
asio::awaitable<void> stop_instance(CommandContext ctx, std::string id);
asio::awaitable<std::vector<std::string>> game_log(CommandContext ctx, std::string id);

inline constexpr std::uint64_t kInstantWarmCommandDelayMs = 1500;

asio::awaitable<void> instant_cool(CommandContext ctx);
void instant_warm(CommandContext ctx);

// Plain statements around each await: g++ 12 destroys a coroutine's
// temporaries of an awaited call twice.

asio::awaitable<void> launch_instance(CommandContext ctx, std::string id) {
  // An empty argument list: a plain launch asks for no server or world.
  std::vector<std::string> none;
  auto launching = launch::start_launch(launcher_of(ctx.state), std::move(id), std::move(none), false);
  // An asio awaitable can be moved but not copied, so the named one has to be given up here.
  co_await std::move(launching);
}

asio::awaitable<void> play_into(CommandContext ctx, std::string id, std::optional<std::string> server,
                                std::optional<std::string> world) {
  // Built before the next statement moves id away, since instance_dir still needs it to find the
  // instance's folder.
  std::vector<std::string> args =
      launch::quick_play_args(server, world, files::instance_dir(ctx.state.data_root, id));
  auto launching = launch::start_launch(launcher_of(ctx.state), std::move(id), std::move(args), false);
  co_await std::move(launching);
}

asio::awaitable<void> disable_mod_and_retry(CommandContext ctx, std::string id, std::string file) {
  // Asked before anything is handed on, and while id still holds its text; the call below empties
  // it.
  ensure_instance_idle(ctx.state, id, "changing mods");
  auto retrying = launch::disable_mod_and_retry(launcher_of(ctx.state), std::move(id), std::move(file));
  co_await std::move(retrying);
}

asio::awaitable<void> run_fps_bench(CommandContext ctx, std::string id) {
  std::vector<std::string> none;
  // The final true is what sets the FPS test apart from launch_instance, which passes false with
  // the same empty arguments.
  auto launching = launch::start_launch(launcher_of(ctx.state), std::move(id), std::move(none), true);
  co_await std::move(launching);
}

asio::awaitable<void> stop_instance(CommandContext ctx, std::string id) {
  // Takes the games table directly, so a stop does not depend on launcher_of finding a wired
  // launcher.
  auto stopping = launch::stop_instance(ctx.state.games, std::move(id));
  co_await std::move(stopping);
}

asio::awaitable<std::vector<std::string>> game_log(CommandContext ctx, std::string id) {
  auto reading = launch::game_log(launcher_of(ctx.state), std::move(id));
  co_return co_await std::move(reading);
}

asio::awaitable<void> instant_cool(CommandContext ctx) {
  // The permit needs a name: it is held until the coroutine ends, so the stop below runs under the
  // gate. An unnamed one would be given back at the end of this statement.
  auto permit = co_await async::acquire(ctx.state.launch_gate);
  ctx.state.services.warm->stop_instant_game(ctx.state);
}

void instant_warm(CommandContext ctx) {
  // No permit is taken here; the warm-up is only scheduled, with a delay of 1500 ms.
  ctx.state.services.warm->schedule_instant_warm(ctx, kInstantWarmCommandDelayMs);
}

void register_launch_commands(CommandTable& table) {
  // The names in braces stand in the order of each function's parameters after ctx, as in id,
  // server, world for play_into. Changing a parameter list means changing its names here too.
  table.add({
      async_command<&launch_instance>("launch_instance", {"id"}),
      async_command<&play_into>("play_into", {"id", "server", "world"}),
      async_command<&disable_mod_and_retry>("disable_mod_and_retry", {"id", "file"}),
      async_command<&run_fps_bench>("run_fps_bench", {"id"}),
      async_command<&stop_instance>("stop_instance", {"id"}),
      async_command<&game_log>("game_log", {"id"}),
      async_command<&instant_warm>("instant_warm", {}),
      async_command<&instant_cool>("instant_cool", {}),
  });
}

}  // namespace tw::app
