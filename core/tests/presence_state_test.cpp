/*
 * Tests the record of what the player is doing and the messages it pushes to a worker thread.
 * PresenceState is built with a worker body; here that is mostly an Inbox, which stores what
 * arrives. A launch, a game report, an exit and an explicit push send one message each, holding
 * either an activity or nothing, while changing the switches sends none. The tests therefore count
 * messages and address them by index.
 */
#include "presence/state.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "record/json_value.hpp"

namespace tw::presence {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSite = "https://tarnwick.example";

// What the worker thread receives, for tests of the record and the pushes.
struct Inbox {
  // Guards messages and thread_name, which the worker thread writes and the test reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Message> messages;
  std::string thread_name;
  std::promise<void> done;

  PresenceState::WorkerBody body() {
    // Captures this, so the Inbox has to outlive the worker thread.
    return [this](Receiver rx) {
      // Linux thread names take at most 16 bytes, the closing zero included.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      {
        std::lock_guard lock(mu);
        thread_name = name;
      }
      Message m;
      for (;;) {
        // A timeout just goes round again; the loop ends when the channel closes, once the last
        // sender is gone.
        const auto w = rx.receive_for(1s, m);
        if (w == Receiver::Wait::closed) break;
        if (w != Receiver::Wait::message) continue;
        {
          std::lock_guard lock(mu);
          messages.push_back(std::move(m));
        }
        cv.notify_all();
      }
      done.set_value();
    };
  }
  // The messages once `n` have come (at most 5 s).
  std::vector<Message> wait(std::size_t n) {
    std::unique_lock lock(mu);
    // On a timeout this falls through and returns what has come so far, so callers check the size
    // before they index. The result is a copy made under the lock.
    cv.wait_for(lock, 5s, [&] { return messages.size() >= n; });
    return messages;
  }
};

struct StateRig {
  Inbox inbox;
  // The future is taken before the state starts the worker, and the inbox is declared first, so
  // both exist by the time the thread runs.
  std::future<void> worker_done = inbox.done.get_future();
  std::optional<PresenceState> state{std::in_place, kSite, inbox.body()};

  ~StateRig() {
    state.reset();  // the last sending end: the worker's channel closes
    // Gives the worker time to finish before the inbox it writes to is destroyed.
    worker_done.wait_for(5s);
  }
  std::optional<std::string> details(std::size_t index) {
    // The index counts pushes from 0, so it waits for index + 1 messages. A message that did not
    // come and one that clears the status both give nothing.
    auto m = inbox.wait(index + 1);
    if (m.size() <= index || !m[index]) return std::nullopt;
    return (*m[index])["details"].get<std::string>();
  }
};

TEST(PresenceActivity, HasTheKeysInByteOrderAndTheStartInWholeSeconds) {
  const PresenceEntry entry{"Starting up", "Tarnwick Client · Minecraft 1.21.4", 1'717'200'000'999};
  // Compares the text, not parsed values, to fix the key order too. The start drops its
  // milliseconds: 1717200000999 becomes 1717200000.
  EXPECT_EQ(record::to_text(discord_activity(entry, kSite)),
            R"({"assets":{"large_image":"https://tarnwick.example/img/discord.png",)"
            R"("large_text":"Tarnwick Client · Minecraft 1.21.4"},)"
            R"("buttons":[{"label":"Get Tarnwick Client","url":"https://tarnwick.example"}],)"
            R"("details":"Starting up","state":"With Tarnwick Client","timestamps":{"start":1717200000}})");
}

TEST(PresenceActivity, DetailsForWhereThePlayerIs) {
  // The name is cut to 60 scalars, not bytes: 58 letters plus é and ü take 62 bytes and stay
  // whole, and "tail" goes.
  const std::string long_name = std::string(58, 'a') + "éü" + "tail";  // scalars 59 and 60 take two bytes
  struct Case {
    std::string where;
    std::optional<std::string> server;
    bool show_server;
    std::string details;
  };
  // The place is matched in exact case, and an unknown one falls back to the title screen. A
  // server with a missing or empty address reads like a hidden one.
  const std::vector<Case> cases = {
      {"world", std::nullopt, true, "In a singleplayer world"},
      {"server", "mc.example.net", true, "On mc.example.net"},
      {"server", "mc.example.net", false, "On a server"},
      {"server", "", true, "On a server"},
      {"server", std::nullopt, true, "On a server"},
      {"server", long_name, true, "On " + std::string(58, 'a') + "éü"},
      {"server", std::string(60, 'x'), true, "On " + std::string(60, 'x')},
      {"World", std::nullopt, true, "On the title screen"},
      {"SERVER", "mc.example.net", true, "On the title screen"},
      {"title", std::nullopt, true, "On the title screen"},
      {"", std::nullopt, true, "On the title screen"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(game_state_details(c.where, c.server, c.show_server), c.details) << c.where << " " << c.server.value_or("-");
}

TEST(PresenceState, AReportBeforeAnyLaunchChangesNothingButStillPushes) {
  StateRig rig;
  rig.state->set_presence_game_state("world", std::nullopt);
  rig.state->set_presence_starting("1.21.4", 1'717'200'000'500);
  rig.state->set_presence_game_state("server", "é" + std::string(70, 'b'));
  auto m = rig.inbox.wait(3);
  ASSERT_EQ(m.size(), 3u);
  // With no launch there is no entry to change, but the push still goes out, empty.
  EXPECT_FALSE(m[0].has_value());
  ASSERT_TRUE(m[1].has_value());
  EXPECT_EQ((*m[1])["details"], "Starting up");
  EXPECT_EQ((*m[1])["assets"]["large_text"], "Tarnwick Client · Minecraft 1.21.4");
  ASSERT_TRUE(m[2].has_value());
  // 71 scalars cut to 60: the é and 59 of the 70 b's.
  EXPECT_EQ((*m[2])["details"], "On é" + std::string(59, 'b'));
  // The report changes the details only.
  EXPECT_EQ((*m[2])["timestamps"]["start"], 1'717'200'000);
  EXPECT_EQ((*m[2])["assets"]["large_text"], "Tarnwick Client · Minecraft 1.21.4");
  std::lock_guard lock(rig.inbox.mu);
  EXPECT_EQ(rig.inbox.thread_name, "discord-status");
}

TEST(PresenceState, TheStatusSwitchOffClearsEvenWithAnEntryAndOnShowsItAgain) {
  StateRig rig;
  rig.state->set_presence_starting("1.20.1", 1'000'000);
  // The switches send nothing themselves; the push after them does. That makes four messages:
  // launch, push, report, push.
  rig.state->set_switches(false, true);
  rig.state->push_discord_activity();
  rig.state->set_presence_game_state("world", std::nullopt);
  rig.state->set_switches(true, true);
  rig.state->push_discord_activity();
  auto m = rig.inbox.wait(4);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_TRUE(m[0].has_value());
  EXPECT_FALSE(m[1].has_value());
  EXPECT_FALSE(m[2].has_value());
  ASSERT_TRUE(m[3].has_value());
  // The world report came while the status was off, so it was recorded even though its own message
  // was empty.
  EXPECT_EQ((*m[3])["details"], "In a singleplayer world");
}

TEST(PresenceState, TheShowServerSwitchHidesTheAddress) {
  StateRig rig;
  rig.state->set_switches(true, false);
  rig.state->set_presence_starting("1.21.4", 0);
  rig.state->set_presence_game_state("server", "mc.example.net");
  // Index 0 is the launch, index 1 the report.
  EXPECT_EQ(rig.details(1), "On a server");
}

TEST(PresenceState, AfterTheGameExitsReportsChangeNothingUntilTheNextLaunch) {
  StateRig rig;
  rig.state->set_presence_starting("1.21.4", 5'000);
  // Sends an empty message and drops the entry, so the report after it finds nothing to change, as
  // before a first launch.
  rig.state->clear_presence_details();
  rig.state->set_presence_game_state("world", std::nullopt);
  rig.state->set_presence_starting("1.21.5", 9'999);
  auto m = rig.inbox.wait(4);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_FALSE(m[1].has_value());
  EXPECT_FALSE(m[2].has_value());
  ASSERT_TRUE(m[3].has_value());
  EXPECT_EQ((*m[3])["details"], "Starting up");
  // The new launch brings its own start: 9999 ms is 9 whole seconds.
  EXPECT_EQ((*m[3])["timestamps"]["start"], 9);
  EXPECT_EQ((*m[3])["assets"]["large_text"], "Tarnwick Client · Minecraft 1.21.5");
}

TEST(PresenceState, PushesFromManyThreadsAllArriveWithoutWaiting) {
  StateRig rig;
  rig.state->set_presence_starting("1.21.4", 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) rig.state->set_presence_game_state(i % 2 ? "world" : "title", std::nullopt);
    });
  for (auto& t : threads) t.join();
  // One launch plus 4 threads with 50 reports each make 201; a lost push would leave the count
  // short.
  EXPECT_EQ(rig.inbox.wait(201).size(), 201u);
}

// Once the worker has ended nothing receives: every push still returns at
// once, and the send is seen to fail instead of queueing for nobody.
TEST(PresenceState, WithoutAWorkerPushesAreDroppedQuietly) {
  PresenceState state(kSite, [](Receiver) {});  // the worker ends at once
  bool dropped = false;
  // The worker thread ends at its own pace, so this polls up to 500 times with 10 ms between,
  // about 5 s, until a push reports failure.
  for (int i = 0; i < 500 && !dropped; ++i) {
    dropped = !state.push_discord_activity();
    if (!dropped) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(dropped);
  // Runs on another thread so that a push that blocks shows up as a timeout in the check below.
  auto pushes = std::async(std::launch::async, [&state] {
    state.set_presence_starting("1.21.4", 0);
    state.set_presence_game_state("world", std::nullopt);
    state.clear_presence_details();
    return state.push_discord_activity();
  });
  ASSERT_EQ(pushes.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(pushes.get());
}

}  // namespace
}  // namespace tw::presence
