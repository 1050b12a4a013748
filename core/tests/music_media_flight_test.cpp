#include "music/media_flight.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::music {
namespace {

using Stage = ReadingFlight::Stage;

// A script against one flight: "b" a blocking caller joins, "a" a caller
// that awaits joins, "p" the posted turn comes up on the pool, "c" the
// players change, "l" the reading lands. Each step's answer (a change has
// none): the stage `join` gave, "claimed" or "left" for a pool turn, the
// number of waiters handed the reading, "+again" when the lander takes
// another for callers that came after a change.
std::vector<std::string> play(const std::string& script) {
  ReadingFlight flight;
  std::vector<std::string> out;
  auto stage = [](Stage s) {
    return s == Stage::none ? "none" : s == Stage::posted ? "posted" : "taking";
  };
  for (const char step : script) {
    switch (step) {
      case 'b':
      case 'a':
        out.push_back(stage(flight.join([](ReadingFlight::Reading) {}, step == 'b')));
        break;
      case 'p':
        out.push_back(flight.claim_posted() ? "claimed" : "left");
        break;
      case 'c':
        flight.changed();
        break;
      case 'l': {
        const auto landed = flight.land();
        out.push_back(std::to_string(landed.waiters.size()) + (landed.again ? "+again" : ""));
        break;
      }
    }
  }
  return out;
}

TEST(MediaFlight, OneReadingServesEveryoneWhoJoinedWhileItFlew) {
  struct Case {
    const char* script;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"bl", {"taking", "1"}},
      {"bbbl", {"taking", "none", "none", "3"}},
      {"apl", {"posted", "claimed", "1"}},
      {"aaapl", {"posted", "none", "none", "claimed", "3"}},
      // A blocking caller takes a posted reading itself; the pool's turn
      // then finds it taken and leaves it.
      {"ablp", {"posted", "taking", "2", "left"}},
      {"abpl", {"posted", "taking", "left", "2"}},
      {"bapl", {"taking", "none", "left", "2"}},
      // A turn that comes up when nothing is posted takes nothing.
      {"p", {"left"}},
      // After a landing the next caller starts a new reading.
      {"blbl", {"taking", "1", "taking", "1"}},
      {"aplaapl", {"posted", "claimed", "1", "posted", "none", "claimed", "2"}},
      {"l", {"0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(play(c.script), c.want) << c.script;
}

// A caller that comes after the players changed never gets a reading that
// began before the change: it waits for the next, which the lander takes.
TEST(MediaFlight, ACallerAfterAChangeWaitsForAReadingBegunAfterIt) {
  struct Case {
    const char* script;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"bcbll", {"taking", "none", "1+again", "1"}},
      {"apcall", {"posted", "claimed", "none", "1+again", "1"}},
      {"bcaabll", {"taking", "none", "none", "none", "1+again", "3"}},
      // Those who joined before the change share the reading in flight.
      {"bbcl", {"taking", "none", "2"}},
      // A posted reading has not begun: it begins after the change.
      {"acapl", {"posted", "none", "claimed", "2"}},
      // A change while nothing flies, or after the landing, changes nothing.
      {"cbl", {"taking", "1"}},
      {"bclbl", {"taking", "1", "taking", "1"}},
      // The second reading is a reading like any other: a change during it
      // sends later callers to a third.
      {"bcblcbll", {"taking", "none", "1+again", "none", "1+again", "1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(play(c.script), c.want) << c.script;
}

TEST(MediaFlight, WaitersAreHandedTheReadingInTheOrderTheyJoinedAndTheFlightEnds) {
  ReadingFlight flight;
  std::vector<int> order;
  EXPECT_EQ(flight.join([&](ReadingFlight::Reading) { order.push_back(1); }, false), Stage::posted);
  EXPECT_EQ(flight.join([&](ReadingFlight::Reading) { order.push_back(2); }, true), Stage::taking);
  EXPECT_EQ(flight.join([&](ReadingFlight::Reading) { order.push_back(3); }, false), Stage::none);
  EXPECT_EQ(flight.join({}, false), Stage::none);  // no waiter is kept
  EXPECT_EQ(flight.waiting(), 3u);
  EXPECT_EQ(flight.stage(), Stage::taking);
  for (auto& w : flight.land().waiters) w(nullptr);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(flight.stage(), Stage::none);
  EXPECT_EQ(flight.waiting(), 0u);
}

}  // namespace
}  // namespace tw::music
