#include "http/wake.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tw::http {
namespace {

// A script, one step at a time: "q" a caller queues a request (answer:
// "wake" or "-"), "t" the thread takes the queues, "s" the thread would
// sleep with `queued` requests not yet taken (answer: "sleep" or "again").
std::vector<std::string> play(const std::string& script) {
  WakeFlags flags;
  int queued = 0;
  std::vector<std::string> out;
  for (const char step : script) {
    if (step == 'q') {
      ++queued;
      out.push_back(flags.needs_wakeup() ? "wake" : "-");
    } else if (step == 't') {
      queued = 0;
      flags.taken();
    } else if (step == 's') {
      out.push_back(flags.may_sleep(queued > 0) ? "sleep" : "again");
    }
  }
  return out;
}

TEST(HttpWake, OneWakeUpPerSleepAndNoneWhileTheThreadIsAwake) {
  struct Case {
    const char* what;
    const char* script;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"awake from the start: it looks before it sleeps", "q", {"-"}},
      {"asleep: the first request wakes it", "tsq", {"sleep", "wake"}},
      {"the rest go with that wake-up", "tsqqq", {"sleep", "wake", "-", "-"}},
      {"once taken, the next sleep needs a new one", "tsqtsq", {"sleep", "wake", "sleep", "wake"}},
      {"queued while awake: it takes them again instead of sleeping", "tqs", {"-", "again"}},
      {"then sleeps when nothing is left", "tqstsq", {"-", "again", "sleep", "wake"}},
      {"taking without sleeping keeps it awake", "tsqtq", {"sleep", "wake", "-"}},
  };
  for (const auto& c : cases) EXPECT_EQ(play(c.script), c.want) << c.what;
}

// Every interleaving of the network thread's round with callers that queue
// a request and then, outside the lock, wake it when told to: the thread
// never ends up asleep with a request queued and no wake-up sent, and it
// is woken at most once per caller.
struct World {
  int thread = 0;  // 0 take, 1 look before sleeping, 2 asleep in the poll
  int queued = 0;
  int signals = 0;  // wake-ups sent and not yet seen by the poll
  int woken = 0;
  WakeFlags flags;
  std::vector<int> callers;  // 0 to queue, 1 to wake (or not), 2 done
  std::vector<bool> told;

  auto key() const {
    return std::make_tuple(thread, queued, signals, woken, flags.sleeping(), flags.wake_pending(), callers, told);
  }
};

void explore(const World& w, std::set<decltype(World{}.key())>& seen, int& finals) {
  if (!seen.insert(w.key()).second) return;
  bool moved = false;
  for (std::size_t i = 0; i < w.callers.size(); ++i) {
    if (w.callers[i] == 2) continue;
    World next = w;
    if (next.callers[i] == 0) {
      ++next.queued;
      next.told[i] = next.flags.needs_wakeup();
    } else if (next.told[i]) {
      ++next.signals;
      ++next.woken;
    }
    ++next.callers[i];
    explore(next, seen, finals);
    moved = true;
  }
  World next = w;
  if (w.thread == 0) {
    next.queued = 0;
    next.flags.taken();
    next.thread = 1;
  } else if (w.thread == 1) {
    next.thread = next.flags.may_sleep(next.queued > 0) ? 2 : 0;
  } else if (w.signals > 0) {
    next.signals = 0;
    next.thread = 0;
  } else {
    next.thread = -1;  // blocked
  }
  if (next.thread != -1) {
    explore(next, seen, finals);
    moved = true;
  }
  if (!moved) {
    ++finals;
    EXPECT_EQ(w.queued, 0) << "a request waits while the thread sleeps unwoken";
    EXPECT_LE(w.woken, static_cast<int>(w.callers.size()));
  }
}

TEST(HttpWake, NoInterleavingLosesAWakeUp) {
  for (std::size_t callers = 1; callers <= 3; ++callers) {
    World start;
    start.callers.assign(callers, 0);
    start.told.assign(callers, false);
    std::set<decltype(World{}.key())> seen;
    int finals = 0;
    explore(start, seen, finals);
    EXPECT_GT(finals, 0) << callers;
  }
}

TEST(HttpWake, ABatchWakesOnceForEveryFewStarts) {
  std::size_t held = 0;
  std::vector<int> woke;
  for (int start = 1; start <= 17; ++start)
    if (WakeFlags::batch_start_wakes(held)) woke.push_back(start);
  EXPECT_EQ(woke, (std::vector<int>{8, 16}));
  EXPECT_EQ(held, 1u);  // the batch's end sends the wake-up of the last one
}

}  // namespace
}  // namespace tw::http
