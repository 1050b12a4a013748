#pragma once
// The page's launch commands: each reads its arguments and hands the run to
// the game lifecycle in core (launch/play.hpp, launch/warm_game.hpp).

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"

namespace tw::app {

asio::awaitable<void> launch_instance(CommandContext ctx, std::string id);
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

}  // namespace tw::app
