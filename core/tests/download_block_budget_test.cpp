/*
 * Plays scripted steps against a BlockBudget and checks its idle and trimmed counts after each
 * one. A table holds the cases, and the loop replays each on a budget of its own, trimming after
 * every give and detach. The expected numbers rest on one rule: idle blocks stay only up to
 * per_body times the attached bodies, less the blocks still out.
 */
#include "download/block_budget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::download {
namespace {

// One step of a batch's life, and what is idle and what the trim lets go
// after it.
struct Step {
  enum Op { attach, detach, take, give } op;
  std::size_t n = 1;  // blocks given (give), else times done
  std::size_t idle;
  // Counts this step alone, summed over its n detaches; attach and take steps do not trim, so
  // theirs is 0.
  std::size_t trimmed;
};

TEST(DownloadBlockBudget, IdleBlocksBeyondWhatTheBodiesInFlightCanStillFillGo) {
  struct Case {
    std::string name;
    std::size_t per_body;
    std::vector<Step> steps;
  };
  // The fourth case in numbers: two bodies of 2 give room for 4, so with 3 out the one returned
  // block stays. After a detach the room is 2 with 3 still out, and that block goes.
  const std::vector<Case> cases = {
      {"a body's own blocks come back idle and are kept while it runs",
       4,
       {{Step::attach, 1, 0, 0}, {Step::take, 3, 0, 0}, {Step::give, 3, 3, 0}, {Step::take, 2, 1, 0}}},
      {"a body's end lets every idle block go",
       4,
       {{Step::attach, 1, 0, 0}, {Step::take, 4, 0, 0}, {Step::give, 4, 4, 0}, {Step::detach, 1, 0, 4}}},
      {"down to its last body a batch keeps only what that body could fill",
       3,
       {{Step::attach, 3, 0, 0},
        {Step::take, 9, 0, 0},
        {Step::give, 3, 3, 0},
        {Step::detach, 1, 0, 3},  // room 6, 6 still out: none of the idle ones can be filled
        {Step::give, 3, 3, 0},    // room 6, 3 out: 3 usable
        {Step::detach, 1, 0, 3},  // room 3, 3 out
        {Step::give, 3, 3, 0},
        {Step::detach, 1, 0, 3}}},
      {"blocks still out count against the room",
       2,
       {{Step::attach, 2, 0, 0}, {Step::take, 4, 0, 0}, {Step::give, 1, 1, 0}, {Step::detach, 1, 0, 1}}},
      {"an idle block taken again is not made anew",
       2,
       {{Step::attach, 1, 0, 0}, {Step::take, 1, 0, 0}, {Step::give, 1, 1, 0}, {Step::take, 1, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockBudget budget(c.per_body);
    std::size_t made = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      std::size_t trimmed = 0;
      switch (s.op) {
        case Step::attach:
          for (std::size_t k = 0; k < s.n; ++k) budget.attach();
          break;
        case Step::detach:
          for (std::size_t k = 0; k < s.n; ++k) {
            budget.detach();
            trimmed += budget.trim();
          }
          break;
        case Step::take:
          for (std::size_t k = 0; k < s.n; ++k)
            if (!budget.take_idle()) {
              // Reached only when nothing is idle, so `made` counts the blocks that reuse could
              // not supply.
              budget.take_new();
              ++made;
            }
          break;
        case Step::give:
          budget.give(s.n);
          trimmed += budget.trim();
          break;
      }
      // Read after the step's trim, so it is what the trim left.
      EXPECT_EQ(budget.idle(), s.idle);
      EXPECT_EQ(trimmed, s.trimmed);
    }
    // The first take finds nothing idle and makes one block; the second gets that block back, so
    // the count stays 1. The check is tied to the case's name: change both strings together.
    if (c.name == "an idle block taken again is not made anew") {
      EXPECT_EQ(made, 1u);
    }
  }
}

}  // namespace
}  // namespace tw::download
