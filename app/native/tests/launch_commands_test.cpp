#include "lib/launch_commands.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "command_harness.hpp"
#include "fake_java/path.hpp"
#include "launch/running_game.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"

namespace tw::lib {
namespace {

using namespace std::chrono_literals;

// A launch body that records its calls and stays in the launch until the
// test lets it go, then succeeds or fails.
struct HeldBody {
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  std::vector<std::string> last_args;
  bool last_bench = false;
  bool last_instant = true;

  LaunchBody body() {
    return [this](AppHandle, App&, std::string, std::vector<std::string> args, bool bench,
                  bool instant) -> asio::awaitable<void> {
      ++calls;
      last_args = args;
      last_bench = bench;
      last_instant = instant;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (int i = 0; i < 2000 && !release.load(); ++i) {
        timer.expires_after(5ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
      if (fail.load()) throw Error("launch body failed");
    };
  }
};

// Runs start_launch on the harness runtime; the future holds "" for success
// or the error text.
std::future<std::string> start(test::CommandHarness& h, std::string id, LaunchBody body,
                               std::vector<std::string> extra = {}, bool bench = false) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto fut = done->get_future();
  auto task = [](test::CommandHarness* h, std::string id, LaunchBody body, std::vector<std::string> extra, bool bench,
                 std::shared_ptr<std::promise<std::string>> done) -> asio::awaitable<void> {
    std::string out;
    try {
      auto launch = start_launch(h->handle, *h->app, std::move(id), std::move(extra), bench, std::move(body));
      co_await std::move(launch);
    } catch (...) {
      out = current_error_text();
    }
    done->set_value(out);
  };
  asio::co_spawn(h.runtime.executor(), task(&h, std::move(id), std::move(body), std::move(extra), bench, done),
                 asio::detached);
  return fut;
}

bool launching(test::CommandHarness& h, const std::string& id) {
  return h.app->launching_ids.with([&](auto& ids) { return ids.count(id) > 0; });
}

bool wait_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

std::string get(std::future<std::string>& f) {
  if (f.wait_for(10s) != std::future_status::ready) return "no result";
  return f.get();
}

std::shared_ptr<launch::RunningGame> spawn_game(const test::TempDir& dir, const std::string& script) {
  test::write_file(dir / "script", script);
  platform::SpawnOptions opts;
  opts.program = TW_FAKE_JAVA;
  opts.env = {{"FAKE_JAVA_SCRIPT", (dir / "script").string()}};
  auto spawned = platform::spawn_process(opts);
  return std::make_shared<launch::RunningGame>(spawned.process);
}

TEST(LaunchFlowGuard, SecondStartOfTheSameInstanceIsRefusedWhileTheFirstRuns) {
  test::CommandHarness h;
  HeldBody held;
  auto first = start(h, "inst", held.body());
  ASSERT_TRUE(wait_until([&] { return held.calls.load() == 1; }));
  EXPECT_TRUE(launching(h, "inst"));

  auto second = start(h, "inst", held.body());
  EXPECT_EQ(get(second), "This instance is already starting or running.");
  EXPECT_EQ(held.calls.load(), 1);

  // Another instance may launch at the same time.
  HeldBody other;
  other.release = true;
  auto parallel = start(h, "other", other.body());
  EXPECT_EQ(get(parallel), "");

  held.fail = true;
  held.release = true;
  EXPECT_EQ(get(first), "launch body failed");
  EXPECT_FALSE(launching(h, "inst"));

  // After a failed launch the instance is accepted again.
  HeldBody again;
  again.release = true;
  auto third = start(h, "inst", again.body());
  EXPECT_EQ(get(third), "");
  EXPECT_EQ(again.calls.load(), 1);
  EXPECT_FALSE(launching(h, "inst"));
  EXPECT_TRUE(static_cast<bool>(h.app->launch_gate.try_acquire()));
}

TEST(LaunchFlowGuard, RunningGameIsRefusedWithoutRunningTheBody) {
  test::CommandHarness h;
  test::TempDir dir;
  auto game = spawn_game(dir, "sleep 5000\n");
  h.app->running_games.with([&](auto& games) { games["inst"] = game; });
  HeldBody held;
  held.release = true;
  auto f = start(h, "inst", held.body());
  EXPECT_EQ(get(f), "This instance is already starting or running.");
  EXPECT_EQ(held.calls.load(), 0);
  EXPECT_FALSE(launching(h, "inst"));
  game->kill();
}

TEST(LaunchFlowGuard, EndsTheWarmGameAndPassesTheRequestOn) {
  struct Case {
    std::vector<std::string> extra;
    bool bench;
  };
  for (const auto& c : std::vector<Case>{{{}, false}, {{}, true}, {{"--quickPlayMultiplayer", "a:1"}, false}}) {
    test::CommandHarness h;
    HeldBody held;
    held.release = true;
    auto f = start(h, "inst", held.body(), c.extra, c.bench);
    EXPECT_EQ(get(f), "");
    EXPECT_EQ(h.hooks->stops, 1);
    EXPECT_EQ(held.last_args, c.extra);
    EXPECT_EQ(held.last_bench, c.bench);
    EXPECT_FALSE(held.last_instant);
  }
}

TEST(LaunchFlowGuard, GateIsFreeWhileTheBodyRuns) {
  test::CommandHarness h;
  HeldBody held;
  auto f = start(h, "inst", held.body());
  ASSERT_TRUE(wait_until([&] { return held.calls.load() == 1; }));
  {
    auto permit = h.app->launch_gate.try_acquire();
    EXPECT_TRUE(static_cast<bool>(permit));
  }
  held.release = true;
  EXPECT_EQ(get(f), "");
}

TEST(LaunchFlowStop, KillsTheRunningGameAndRecordsTheRequest) {
  test::CommandHarness h;
  register_launch_commands(h.table);
  test::TempDir dir;
  auto game = spawn_game(dir, "sleep 20000\n");
  h.app->running_games.with([&](auto& games) { games["inst"] = game; });

  auto r = h.call("stop_instance", R"({"id":"inst"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(wait_until([&] { return game->poll().has_value(); }));
  EXPECT_EQ(h.app->stop_requests.copy(), std::set<std::string>{"inst"});
  // The stop command never takes the game out of the table; the watcher does.
  EXPECT_EQ(h.app->running_games.with([](auto& g) { return g.size(); }), 1u);
}

TEST(LaunchFlowStop, GameNotRunningOrAlreadyEndedRepliesNull) {
  test::CommandHarness h;
  register_launch_commands(h.table);
  auto r = h.call("stop_instance", R"({"id":"inst"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(h.app->stop_requests.copy().empty());
  EXPECT_EQ(h.hooks->stops, 0);

  test::TempDir dir;
  auto game = spawn_game(dir, "exit 3\n");
  ASSERT_TRUE(wait_until([&] { return game->poll().has_value(); }));
  h.app->running_games.with([&](auto& games) { games["inst"] = game; });
  r = h.call("stop_instance", R"({"id":"inst"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(h.app->stop_requests.copy(), std::set<std::string>{"inst"});
}

}  // namespace
}  // namespace tw::lib
