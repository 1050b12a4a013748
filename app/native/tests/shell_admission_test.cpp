#include "shell/admission.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::shell {
namespace {

using Slots = Admission<int>;
using Verdict = Slots::Arrival::Verdict;

// Connections 1..n arrive and are put in the phases given, oldest first;
// then one more arrives.
TEST(ShellAdmission, AtTheCapTheOldestRefusedThenIdleThenWaitingGivesUpItsSlot) {
  struct Case {
    std::string name;
    std::vector<Phase> phases;  // of connections 1.., at a cap of their number
    Verdict verdict;
    std::optional<int> evicted;
  };
  const std::vector<Case> cases = {
      {"room left", {}, Verdict::admitted, std::nullopt},
      {"one waiting", {Phase::waiting}, Verdict::admitted, 1},
      {"refused before idle and waiting", {Phase::waiting, Phase::idle, Phase::refused}, Verdict::admitted, 3},
      {"idle before waiting", {Phase::waiting, Phase::busy, Phase::idle, Phase::idle}, Verdict::admitted, 3},
      {"oldest waiting", {Phase::busy, Phase::waiting, Phase::waiting}, Verdict::admitted, 2},
      {"oldest refused", {Phase::refused, Phase::busy, Phase::refused}, Verdict::admitted, 1},
      {"every one busy", {Phase::busy, Phase::busy}, Verdict::turned_away, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t cap = c.phases.empty() ? 1 : c.phases.size();
    Slots slots(cap, 1);
    for (std::size_t i = 0; i < c.phases.size(); ++i) {
      const int key = static_cast<int>(i) + 1;
      ASSERT_EQ(slots.arrive(key).verdict, Verdict::admitted);
      slots.set_phase(key, c.phases[i]);
    }
    const auto a = slots.arrive(100);
    EXPECT_EQ(a.verdict, c.verdict);
    EXPECT_EQ(a.evicted, c.evicted);
    EXPECT_EQ(slots.holds_slot(100), c.verdict == Verdict::admitted);
    if (c.evicted) {
      EXPECT_FALSE(slots.holds_slot(*c.evicted));
    }
    EXPECT_EQ(slots.connections(), cap);
    if (c.verdict == Verdict::admitted) {
      EXPECT_EQ(slots.phase(100), Phase::waiting);
    }
  }
}

TEST(ShellAdmission, TurnedAwayConnectionsAreBoundedByTheCapAndFreeTheirPlace) {
  Slots slots(2, 1);
  slots.arrive(1);
  slots.arrive(2);
  slots.set_phase(1, Phase::busy);
  slots.set_phase(2, Phase::busy);
  EXPECT_EQ(slots.arrive(3).verdict, Verdict::turned_away);
  EXPECT_EQ(slots.arrive(4).verdict, Verdict::turned_away);
  // As many being told as the cap: the next is closed unanswered.
  EXPECT_EQ(slots.arrive(5).verdict, Verdict::closed);
  slots.turned_away_done();
  EXPECT_EQ(slots.arrive(6).verdict, Verdict::turned_away);
  // A turned-away connection never takes a slot, nor is its phase kept.
  slots.set_phase(3, Phase::refused);
  EXPECT_FALSE(slots.phase(3).has_value());
  EXPECT_EQ(slots.connections(), 2u);
  // A slot given up lets the next one in.
  slots.leave(1);
  EXPECT_EQ(slots.arrive(7).verdict, Verdict::admitted);
  EXPECT_TRUE(slots.holds_slot(7));
}

TEST(ShellAdmission, StreamsHaveTheirOwnCapHoldNoSlotAndAreNeverEvicted) {
  Slots slots(2, 2);
  slots.arrive(1);
  slots.arrive(2);
  EXPECT_TRUE(slots.open_stream(1));
  EXPECT_FALSE(slots.holds_slot(1));
  EXPECT_EQ(slots.connections(), 1u);
  // The stream's slot went back: a new connection comes in without evicting.
  auto a = slots.arrive(3);
  EXPECT_EQ(a.verdict, Verdict::admitted);
  EXPECT_FALSE(a.evicted.has_value());
  EXPECT_TRUE(slots.open_stream(2));
  EXPECT_EQ(slots.streams(), 2u);
  // The streams at their cap: the next stream is refused and keeps its slot.
  EXPECT_FALSE(slots.open_stream(3));
  EXPECT_TRUE(slots.holds_slot(3));
  // At the connections' cap with every one busy, no stream gives way.
  slots.arrive(4);
  slots.set_phase(3, Phase::busy);
  slots.set_phase(4, Phase::busy);
  a = slots.arrive(5);
  EXPECT_EQ(a.verdict, Verdict::turned_away);
  EXPECT_FALSE(a.evicted.has_value());
  slots.stream_closed();
  EXPECT_TRUE(slots.open_stream(3));
}

TEST(ShellAdmission, AStreamFallsBehindPastItsBytesOrCountButOneEventAlwaysGoes) {
  struct Case {
    std::size_t queued, queued_bytes, next, max;
    bool refused;
  };
  const std::vector<Case> cases = {
      {0, 0, 100, 10, false},  // an empty stream takes any one event
      {1, 5, 5, 10, false},    // exactly at the bound
      {1, 5, 6, 10, true},     // one byte past it
      {max_queued_events - 1, 1, 1, 1 << 20, false},
      {max_queued_events, 1, 1, 1 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.queued << " " << c.queued_bytes << " " << c.next << " " << c.max);
    EXPECT_EQ(backlog_refuses(c.queued, c.queued_bytes, c.next, c.max), c.refused);
  }
}

}  // namespace
}  // namespace tw::shell
