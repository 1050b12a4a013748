#include "commands/media/flight.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::media {
namespace {

using Stage = ReadingFlight::Stage;

// A script against one flight: "b" a blocking caller joins, "a" a caller
// that awaits joins, "p" the posted turn comes up on the pool, "l" the
// reading lands. Each step's answer: the stage `join` gave, "claimed" or
// "left" for a pool turn, the number of waiters handed the reading.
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
      case 'l':
        out.push_back(std::to_string(flight.land().size()));
        break;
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

TEST(MediaFlight, WaitersAreHandedTheReadingInTheOrderTheyJoinedAndTheFlightEnds) {
  ReadingFlight flight;
  std::vector<int> order;
  EXPECT_EQ(flight.join([&](ReadingFlight::Reading) { order.push_back(1); }, false), Stage::posted);
  EXPECT_EQ(flight.join([&](ReadingFlight::Reading) { order.push_back(2); }, true), Stage::taking);
  EXPECT_EQ(flight.join([&](ReadingFlight::Reading) { order.push_back(3); }, false), Stage::none);
  EXPECT_EQ(flight.join({}, false), Stage::none);  // no waiter is kept
  EXPECT_EQ(flight.waiting(), 3u);
  EXPECT_EQ(flight.stage(), Stage::taking);
  for (auto& w : flight.land()) w(nullptr);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(flight.stage(), Stage::none);
  EXPECT_EQ(flight.waiting(), 0u);
}

}  // namespace
}  // namespace tw::media
