#include "files/deflate_plan.hpp"

#include <gtest/gtest.h>

namespace tw::files {
namespace {

using Action = DeflatePlan::Action;

// Small limits so a few pieces reach them: 4 pieces of 1 ahead, 2 of the front.
DeflatePlan small_plan() { return DeflatePlan({.ahead = 4, .head = 2, .entries = 3, .step = 2}); }

TEST(DeflatePlan, TheWriterDeflatesTheFrontNoHelperTookStraightIn) {
  DeflatePlan plan = small_plan();
  EXPECT_EQ(plan.next().action, Action::idle);
  EXPECT_EQ(plan.add(), 0u);
  EXPECT_EQ(plan.add(), 1u);
  // A helper never takes the front: it is the writer's.
  EXPECT_EQ(plan.claim_for_helper(), 1u);
  EXPECT_EQ(plan.claim_for_helper(), std::nullopt);
  const auto next = plan.next();
  EXPECT_EQ(next.action, Action::deflate_front);
  EXPECT_EQ(next.entry, 0u);
  plan.take(next);
  plan.deflated(0);
  plan.finished();
  EXPECT_EQ(plan.front(), 1u);
  EXPECT_EQ(plan.next().action, Action::wait);  // the helper has it, nothing else is queued
}

// While a helper is behind on the front, the writer deflates the next entry
// no one took, a step at a time while a step fits in the budget, and goes
// on with it straight into the archive once it is the front.
TEST(DeflatePlan, WhileAHelperIsBehindTheWriterDeflatesTheNextEntry) {
  DeflatePlan p = small_plan();
  p.add();
  p.add();
  p.add();
  EXPECT_TRUE(p.full());
  ASSERT_EQ(p.claim_for_helper(), 1u);
  p.take(p.next());  // the writer deflates entry 0 itself
  p.deflated(0);
  p.finished();
  // Entry 1 is the front, a helper's, with nothing ready: entry 2 is the writer's.
  auto next = p.next();
  ASSERT_EQ(next.action, Action::deflate_other);
  EXPECT_EQ(next.entry, 2u);
  p.take(next);
  EXPECT_TRUE(p.by_writer(2));
  EXPECT_EQ(p.claim_for_helper(), std::nullopt);
  p.handed_over(2, 1);
  p.handed_over(2, 1);
  EXPECT_EQ(p.next().action, Action::deflate_other);  // 2 of 4 held: one more step of 2 fits
  p.handed_over(2, 1);
  EXPECT_EQ(p.next().action, Action::wait);  // 3 of 4: a step no longer fits
  // The helper's piece of the front may wait (the front holds nothing yet).
  EXPECT_TRUE(p.room_for(1, 1));
  EXPECT_FALSE(p.room_for(2, 2));  // an entry behind the front would pass the budget
  p.handed_over(1, 1);
  next = p.next();
  EXPECT_EQ(next.action, Action::write);
  EXPECT_EQ(next.entry, 1u);
  p.written(1, 1);
  EXPECT_TRUE(p.room_for(1, 2));
  p.deflated(1);
  EXPECT_EQ(p.next().action, Action::finish);
  p.finished();
  // The writer's own entry is the front: its waiting pieces first, then the rest straight in.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(p.next().action, Action::write);
    p.written(2, 1);
  }
  next = p.next();
  EXPECT_EQ(next.action, Action::deflate_front);
  EXPECT_EQ(next.entry, 2u);
  p.take(next);
  p.deflated(2);
  p.finished();
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.waiting_bytes(), 0u);
}

// The front's pieces wait up to `head`, one always, whatever waits behind it.
TEST(DeflatePlan, TheFrontsPiecesWaitOnlyForTheDisk) {
  DeflatePlan p = small_plan();
  p.add();
  p.add();
  ASSERT_EQ(p.claim_for_helper(), 1u);
  p.handed_over(1, 4);  // the budget is full behind the front
  EXPECT_FALSE(p.room_for(1, 1));
  EXPECT_TRUE(p.room_for(0, 3));  // the front holds nothing: one piece, whatever its size
  p.handed_over(0, 2);
  EXPECT_FALSE(p.room_for(0, 1));
  // Nothing is free to take and no step fits: the writer writes.
  EXPECT_EQ(p.next().action, Action::write);
}

}  // namespace
}  // namespace tw::files
