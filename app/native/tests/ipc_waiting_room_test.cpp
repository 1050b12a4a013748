/*
 * Plays scripts of arrivals and departures against a `WaitingRoom` and checks whose drop callback
 * ran, in what order, and how many stay seated. A seat is the shared pointer that `enter` returns,
 * so letting go of it is how someone leaves. A second test covers a callback that calls back into
 * the room and seats released after the room's own pointer.
 */
#include "ipc/waiting_room.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tw::ipc {
namespace {

// A script of arrivals ("+a": a seats, "-a": a's seat goes) against a room
// of `limit`; what was dropped, in order, and how many sit at the end.
struct Outcome {
  std::vector<std::string> dropped;
  std::size_t seated = 0;
};

Outcome play(std::size_t limit, const std::vector<std::string>& script) {
  Outcome run;
  auto room = std::make_shared<WaitingRoom>(limit);
  std::map<std::string, std::shared_ptr<void>> seats;
  for (const auto& step : script) {
    const std::string who = step.substr(1);
    if (step[0] == '+') {
      seats[who] = room->enter([&run, who] { run.dropped.push_back(who); });
    } else {
      seats.erase(who);
    }
  }
  // Read while `seats` still holds everyone who has not left; those seats go only when the
  // function returns.
  run.seated = room->seated();
  return run;
}

TEST(IpcWaitingRoom, PastTheLimitTheLongestWaitingIsDropped) {
  struct Case {
    const char* what;
    std::size_t limit;
    std::vector<std::string> script;
    std::vector<std::string> dropped;
    std::size_t seated;
  };
  // In the limit 1 case, b's arrival drops a, "-a" then releases a seat already dropped, so b
  // stays until c drops it.
  const std::vector<Case> cases = {
      {"within the limit", 3, {"+a", "+b", "+c"}, {}, 3},
      {"one past", 3, {"+a", "+b", "+c", "+d"}, {"a"}, 3},
      {"oldest first", 2, {"+a", "+b", "+c", "+d", "+e"}, {"a", "b", "c"}, 2},
      {"a seat that went frees its place", 2, {"+a", "+b", "-a", "+c"}, {}, 2},
      {"the oldest left is dropped, not the oldest ever", 2, {"+a", "+b", "-a", "+c", "+d"}, {"b"}, 2},
      {"a dropped seat going later changes nothing", 1, {"+a", "+b", "-a", "+c"}, {"a", "b"}, 1},
      {"a limit of 0 seats one", 0, {"+a", "+b"}, {"a"}, 1},
      {"everyone gone", 2, {"+a", "+b", "-b", "-a"}, {}, 0},
  };
  for (const auto& c : cases) {
    const Outcome run = play(c.limit, c.script);
    EXPECT_EQ(run.dropped, c.dropped) << c.what;
    EXPECT_EQ(run.seated, c.seated) << c.what;
  }
}

TEST(IpcWaitingRoom, TheDropRunsOutsideTheRoomsLockAndASeatMayOutliveTheRoom) {
  auto room = std::make_shared<WaitingRoom>(1);
  // 99 is a count this room can't reach, so 1 also proves that the callback ran.
  std::size_t seen = 99;
  auto first = room->enter([&] { seen = room->seated(); });  // would deadlock under the lock
  auto second = room->enter([] {});
  EXPECT_EQ(seen, 1u);
  room.reset();
  first.reset();
  second.reset();
}

}  // namespace
}  // namespace tw::ipc
