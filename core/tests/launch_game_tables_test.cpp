#include "launch/game_tables.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tw::launch {
namespace {

std::shared_ptr<RunningGame> game() { return std::make_shared<RunningGame>(nullptr); }

TEST(GameTables, BusyIsRunningOrStarting) {
  GameTables t;
  EXPECT_FALSE(t.busy("a"));
  EXPECT_TRUE(t.idle());
  ASSERT_TRUE(t.claim_launch("a"));
  EXPECT_TRUE(t.busy("a"));
  EXPECT_FALSE(t.running("a"));
  EXPECT_FALSE(t.busy("b"));
  EXPECT_FALSE(t.idle());
  EXPECT_FALSE(t.claim_launch("a"));  // a second start of the same instance
  EXPECT_TRUE(t.claim_launch("b"));   // another instance starts beside it

  t.register_game("a", game());
  t.end_launch("a");
  EXPECT_TRUE(t.busy("a"));
  EXPECT_TRUE(t.running("a"));
  EXPECT_FALSE(t.claim_launch("a"));  // refused while it runs
  EXPECT_TRUE(t.launching_ids.copy() == std::set<std::string>{"b"});
}

TEST(GameTables, OfManyClaimsAtOnceOneGetsIn) {
  GameTables t;
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (t.claim_launch("a")) ++won;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(won.load(), 1);
}

TEST(GameTables, AGameLeavesOnlyWhileItIsStillTheSameChild) {
  GameTables t;
  auto first = game();
  auto successor = game();
  EXPECT_EQ(t.register_game("a", first), nullptr);
  EXPECT_EQ(t.register_game("a", successor), first);
  EXPECT_FALSE(t.remove_game("a", first));  // the successor's entry stays
  EXPECT_EQ(t.running_game("a"), successor);

  // A handover that does not happen puts back what was there.
  auto shown = game();
  auto before = t.register_game("a", shown);
  t.unregister_game("a", shown, before);
  EXPECT_EQ(t.running_game("a"), successor);
  EXPECT_TRUE(t.remove_game("a", successor));
  EXPECT_FALSE(t.any_running());
  t.unregister_game("a", shown, nullptr);  // not there: nothing happens
  EXPECT_FALSE(t.any_running());
}

TEST(GameTables, StopRequestsOnlyForRunningGames) {
  GameTables t;
  EXPECT_EQ(t.request_stop("a"), nullptr);
  EXPECT_FALSE(t.take_stop_request("a"));
  auto g = game();
  t.register_game("a", g);
  EXPECT_EQ(t.request_stop("a"), g);
  EXPECT_TRUE(t.take_stop_request("a"));
  EXPECT_FALSE(t.take_stop_request("a"));  // consumed once
}

TEST(GameTables, TheMarksOfARunAreTheRunningHandlesOwn) {
  using Marks = std::vector<RunningGame::Mark>;
  GameTables t;
  EXPECT_EQ(t.run_marks("a"), std::nullopt);
  auto first = game();
  t.register_game("a", first);
  EXPECT_EQ(t.run_marks("a"), Marks{});  // runs, nothing told yet
  first->note_mark("checked", 3);
  first->note_mark("spawned", 160);
  first->note_mark("checked", 0);  // told again: the new figure in its old place
  EXPECT_EQ(t.run_marks("a"), (Marks{{"checked", 0}, {"spawned", 160}}));
  auto other = game();
  t.register_game("b", other);
  EXPECT_EQ(t.running_marks(), (std::map<std::string, Marks>{{"a", {{"checked", 0}, {"spawned", 160}}}, {"b", {}}}));

  // A new run of the instance starts with none of the last one's.
  t.remove_game("a", first);
  EXPECT_EQ(t.run_marks("a"), std::nullopt);
  auto second = game();
  t.register_game("a", second);
  EXPECT_EQ(t.run_marks("a"), Marks{});
  EXPECT_EQ(t.running_marks().at("a"), Marks{});
}

// The game names its marks: whatever it writes, a run keeps at most
// `kRunMarkNames` names in at most `kRunMarkBytes`, and a kept name still
// takes its new figure.
TEST(GameTables, TheMarksOfARunStayWithinTheirBounds) {
  auto many = game();
  for (std::size_t i = 0; i < kRunMarkNames + 10; ++i) many->note_mark("m" + std::to_string(i), i);
  many->note_mark("m0", 99);
  auto kept = many->marks();
  ASSERT_EQ(kept.size(), kRunMarkNames);
  EXPECT_EQ(kept.front(), (RunningGame::Mark{"m0", 99}));
  EXPECT_EQ(kept.back().first, "m" + std::to_string(kRunMarkNames - 1));

  auto big = game();
  big->note_mark("spawned", 1);
  big->note_mark(std::string(kRunMarkBytes, 'x'), 2);  // beyond the bytes left
  big->note_mark(std::string(kRunMarkBytes - 7, 'y'), 3);  // exactly what is left
  big->note_mark("z", 4);
  kept = big->marks();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (RunningGame::Mark{"spawned", 1}));
  EXPECT_EQ(kept[1].second, 3u);
}

TEST(GameTables, TheLogKeepsTheLast5000Lines) {
  GameTables t;
  EXPECT_EQ(t.kept_log("a"), std::nullopt);
  std::vector<std::string> lines;
  for (int i = 0; i < 5003; ++i) lines.push_back(std::to_string(i));
  t.append_log("a", lines);
  auto kept = t.kept_log("a");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 5000u);
  EXPECT_EQ(kept->front(), "3");
  EXPECT_EQ(t.last_log_lines("a", 2), (std::vector<std::string>{"5001", "5002"}));
  t.clear_log("a");
  EXPECT_EQ(t.kept_log("a"), std::vector<std::string>{});  // an empty run, not none
}

TEST(GameTables, TheWarmSlotHoldsOneAndGivesItUpOnlyForItsChild) {
  GameTables t;
  auto warm = std::make_shared<WarmGame>();
  warm->child = game();
  EXPECT_EQ(t.put_warm(warm), nullptr);
  EXPECT_FALSE(t.idle());
  EXPECT_EQ(t.take_warm_of(game()), nullptr);
  EXPECT_TRUE(t.has_warm());
  EXPECT_EQ(t.take_warm_of(warm->child), warm);
  EXPECT_FALSE(t.has_warm());
  t.put_warm(warm);
  EXPECT_EQ(t.take_warm(), warm);
  EXPECT_EQ(t.take_warm(), nullptr);
}

TEST(GameTables, ALinkIsTakenOutOnlyWhenItIsTheOneAsked) {
  GameTables t;
  // The link type belongs to the in-game link; the tables only compare and
  // hold the handles, so any shared object stands in.
  auto link = [] {
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<ClientLink>(owner, reinterpret_cast<ClientLink*>(owner.get()));
  };
  auto mine = link();
  auto next = link();
  EXPECT_EQ(t.set_client_link("a", mine), nullptr);
  EXPECT_EQ(t.set_client_link("a", next), mine);
  EXPECT_EQ(t.take_client_link("a", mine.get()), nullptr);
  EXPECT_EQ(t.client_link("a"), next);
  EXPECT_EQ(t.take_client_link("a"), next);
  EXPECT_EQ(t.client_link("a"), nullptr);
}

}  // namespace
}  // namespace tw::launch
