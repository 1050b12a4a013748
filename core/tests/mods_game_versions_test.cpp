/*
 * Checks version_matches against a table, with one generated test per row. An expression is split
 * into alternatives at a lower-case " or ", and the conditions inside one alternative must hold
 * together.
 */
#include "content/game_versions.hpp"

#include <gtest/gtest.h>

namespace tw::content {
namespace {

struct Case {
  const char* expression;
  const char* game;
  bool expected;
};

class GameVersions : public ::testing::TestWithParam<Case> {};

TEST_P(GameVersions, MatchesAsTheRulesSay) {
  const auto& c = GetParam();
  // The brackets make blank expressions visible in a failure message.
  EXPECT_EQ(version_matches(c.expression, c.game), c.expected) << "[" << c.expression << "] on " << c.game;
}

// For ">=1.20.5 <1.21", 1.20.6 meets both bounds, 1.21 fails the second and 1.20.4 the first. A
// bare 1.21 also takes 1.21.1, but 1.2 does not take 1.21, because whole parts are compared and
// not characters. An empty alternative matches anything, which is why "1.20 or  or 1.21" accepts
// 1.8. Rows such as v1.20 and ==1.20 on 1.8 expect a match: those spellings do not rule out an
// older game.
INSTANTIATE_TEST_SUITE_P(
    Table, GameVersions,
    ::testing::Values(
        Case{"", "1.21", true}, Case{"   ", "1.21", true}, Case{"*", "1.21", true}, Case{"  *  ", "1.21", true},
        Case{"* or 1.20", "1.21", true},
        Case{"1.20.x", "1.20", true}, Case{"1.20.x", "1.20.4", true}, Case{"1.20.x", "1.21", false},
        Case{"1.20.x", "1.2", false}, Case{"1.20.*", "1.20", true}, Case{"1.20.*", "1.20.4", true},
        Case{"1.20.*", "1.21", false}, Case{"1.20.*", "1.2", false},
        // ".x" is cut first, then ".*": 1.20.x.* keeps its ".x" and asks for that prefix.
        Case{"1.20.*.x", "1.20.4", true}, Case{"1.20.x.*", "1.20.4", false}, Case{"1.20.x.*", "1.20.x.1", true},
        Case{"1.2", "1.21", false}, Case{"1.20", "1.201", false}, Case{"=1.20", "1.20.4", true},
        Case{"1.21", "1.21.1", true}, Case{"1.21", "1.21-pre1", false}, Case{">=1.21", "1.21-pre1", true},
        Case{">=1.20.5 <1.21", "1.20.6", true}, Case{">=1.20.5 <1.21", "1.21", false},
        Case{">=1.20.5 <1.21", "1.20.4", false},
        Case{">1.20", "1.20.0", false}, Case{">=1.20", "1.20.0", true}, Case{"<=1.20", "1.20.0", true},
        Case{"<1.20", "1.20.0", false},
        Case{"1.19.4 or 1.20.1", "1.20.1", true}, Case{"1.19.4 or 1.20.1", "1.19.4", true},
        Case{"1.19.4 or 1.20.1", "1.20", false},
        Case{"1.19.4 OR 1.20.1", "1.20.1", false}, Case{"1.19.4 OR 1.20.1", "1.19.4", false},
        Case{"1.20 or  or 1.21", "1.8", true},
        Case{">=1.20", "24w14a", false}, Case{"<1.0", "24w14a", true},
        Case{"==1.20", "1.8", true}, Case{"!=1.20", "1.20", true}, Case{"v1.20", "1.8", true},
        Case{"\xe2\x89\xa5" "1.20", "1.8", true},
        Case{"~1.20.1", "1.20.6", true}, Case{"~1.20.1", "1.201", true}, Case{"~1.20.1", "1.21", false},
        Case{"^1.20", "1.8", true}, Case{"^1.20", "2.0", false}, Case{"~1", "1.2", true},
        Case{"<1.99999999999", "1.0", false}, Case{">=1.99999999999", "1.0", true},
        Case{"1.20\t>=1.20", "1.20.2", true}));

}  // namespace
}  // namespace tw::content
