/*
 * Checks what `stop_instance` does to a running game, to an ended one and when there is none. The
 * tests put a spawned child into the running-games table by hand, with no launch and so no watcher
 * behind it. The command's own effects therefore stay visible: the child's exit, the recorded stop
 * request and the untouched table entry.
 */
#include "commands/launch/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "command_harness.hpp"
#include "fake_java/path.hpp"
#include "launch/running_game.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "support/launch_fixture.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Polls for about 1000 × 10 ms = 10 s, then looks once more so that a change during the last sleep
// still counts.
bool wait_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

using test::spawn_game;

TEST(LaunchFlowStop, KillsTheRunningGameAndRecordsTheRequest) {
  test::CommandHarness h;
  register_launch_commands(h.table);
  test::TempDir dir;
  auto game = spawn_game(dir, "sleep 20000\n");
  h.app->games.running_games.with([&](auto& games) { games["inst"] = game; });

  auto r = h.call("stop_instance", R"({"id":"inst"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(wait_until([&] { return game->poll().has_value(); }));
  EXPECT_EQ(h.app->games.stop_requests.copy(), std::set<std::string>{"inst"});
  // The stop command never takes the game out of the table; the watcher does.
  EXPECT_EQ(h.app->games.running_games.with([](auto& g) { return g.size(); }), 1u);
}

TEST(LaunchFlowStop, GameNotRunningOrAlreadyEndedRepliesNull) {
  test::CommandHarness h;
  register_launch_commands(h.table);
  auto r = h.call("stop_instance", R"({"id":"inst"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(h.app->games.stop_requests.copy().empty());
  // With no game at all, neither a request is recorded nor the hooks' stop called.
  EXPECT_EQ(h.hooks->stops, 0);

  test::TempDir dir;
  auto game = spawn_game(dir, "exit 3\n");
  ASSERT_TRUE(wait_until([&] { return game->poll().has_value(); }));
  // The child has exited but is still in the table, as between a game's end and its removal. The
  // table entry decides, so the request is recorded all the same.
  h.app->games.running_games.with([&](auto& games) { games["inst"] = game; });
  r = h.call("stop_instance", R"({"id":"inst"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(h.app->games.stop_requests.copy(), std::set<std::string>{"inst"});
}

}  // namespace
}  // namespace tw::app
