#include "content/version_predicates.hpp"

#include <compare>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw::content {
namespace {

struct CompareCase {
  const char* a;
  const char* b;
  int expected;  // -1 less, 0 equal, 1 greater
};

int sign(std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

class CompareVersions : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVersions, OrdersAsTheRulesSay) {
  const auto& c = GetParam();
  EXPECT_EQ(sign(compare_versions(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
  EXPECT_EQ(sign(compare_versions(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompareVersions,
    ::testing::Values(CompareCase{"1.0", "1.0.0", 0}, CompareCase{"1.10", "1.9", 1},
                      CompareCase{"1.0.0-rc.1", "1.0.0", -1}, CompareCase{"1.0.0-alpha", "1.0.0-beta", -1},
                      CompareCase{"1.0+build.5", "1.0", 0}, CompareCase{"1.0.0+a-b", "1.0.0", 0},
                      CompareCase{"abc", "0", 0}, CompareCase{"1.x", "1.0", 0},
                      CompareCase{"99999999999999999999", "0", 0}, CompareCase{"18446744073709551615", "1", 1},
                      CompareCase{" 2 . 1", "2.1", 0}, CompareCase{"", "0", 0},
                      // Pre-release identifiers: numbers by value, below text; text by bytes;
                      // fewer identifiers first when all before are equal.
                      CompareCase{"0.6.0-beta.2", "0.6.0-beta.4", -1}, CompareCase{"0.6.0-beta.4", "0.6.0", -1},
                      CompareCase{"0.6.0-beta.2", "0.6.0-beta.10", -1}, CompareCase{"1.0-rc.02", "1.0-rc.2", 0},
                      CompareCase{"1.0-alpha", "1.0-alpha.1", -1}, CompareCase{"1.0-alpha.1", "1.0-alpha.beta", -1},
                      CompareCase{"1.0-beta", "1.0-beta.2", -1}, CompareCase{"1.0-beta.11", "1.0-rc.1", -1},
                      CompareCase{"1.0-1", "1.0-a", -1}, CompareCase{"1.0-Beta", "1.0-alpha", -1},
                      CompareCase{"1.0-rc.1+build.9", "1.0-rc.1", 0},
                      CompareCase{"1.0-99999999999999999999999", "1.0-99999999999999999999998", 1},
                      CompareCase{"1.1-alpha", "1.0", 1}, CompareCase{"mc1.20.1-0.5.8", "mc1.20.1-0.6.0", -1}));

TEST(ParseVersion, PiecesPreReleaseAndOverflow) {
  EXPECT_EQ(parse_version("mc1.20.1-0.5.8"), (ParsedVersion{{0, 20, 1}, true, "0.5.8"}));
  EXPECT_EQ(parse_version("1.2."), (ParsedVersion{{1, 2, 0}, false}));
  EXPECT_EQ(parse_version(""), (ParsedVersion{{0}, false}));
  EXPECT_EQ(parse_version("1.0.0+a-b"), (ParsedVersion{{1, 0, 0}, false}));
  EXPECT_EQ(parse_version("1.0-rc-1+b-2"), (ParsedVersion{{1, 0}, true, "rc-1"}));
  EXPECT_EQ(parse_version("99999999999999999999.3"), (ParsedVersion{{0, 3}, false}));
}

struct MatchCase {
  const char* version;
  std::vector<std::string> requirements;
  bool expected;
};

class VersionPredicates : public ::testing::TestWithParam<MatchCase> {};

TEST_P(VersionPredicates, MatchesAsTheRulesSay) {
  const auto& c = GetParam();
  std::string shown;
  for (const auto& r : c.requirements) shown += "[" + r + "]";
  EXPECT_EQ(version_predicates_match(c.version, c.requirements), c.expected) << c.version << " against " << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionPredicates,
    ::testing::Values(
        MatchCase{"1.0", {}, false}, MatchCase{"1.0", {""}, true}, MatchCase{"1.0", {"  "}, true},
        MatchCase{"1.0", {"*"}, true},
        MatchCase{"0.16.2", {">=0.15.0"}, true}, MatchCase{"0.15.0", {">=0.15.0"}, true},
        MatchCase{"0.14.9", {">=0.15.0"}, false}, MatchCase{"0.15.0-beta.1", {">=0.15.0"}, false},
        MatchCase{"1.20.4", {">=1.20 <1.21"}, true}, MatchCase{"1.21", {">=1.20 <1.21"}, false},
        MatchCase{"1.19", {">=1.20 <1.21"}, false},
        MatchCase{"1.19", {"1.19", "1.20"}, true}, MatchCase{"1.20", {"1.19", "1.20"}, true},
        MatchCase{"1.21", {"1.19", "1.20"}, false},
        // ">=" with nothing after it compares against 0, then 1.2 is asked exactly.
        MatchCase{"1.2", {">= 1.2"}, true}, MatchCase{"1.3", {">= 1.2"}, false},
        MatchCase{"1.20.4", {"1.20.x"}, true}, MatchCase{"1.20.4+build.1", {"1.20.x"}, true},
        MatchCase{"1.21", {"1.20.x"}, false}, MatchCase{"1.020.4", {"1.20.x"}, false},
        MatchCase{"1.20", {"1.20.*"}, true}, MatchCase{"1.20", {"=1.020"}, true},
        MatchCase{"1.20.1+build", {"1.20.1"}, true}, MatchCase{"1.20.1-rc1", {"1.20.1"}, false},
        MatchCase{"3.7", {"x"}, true}, MatchCase{"3.7", {"X"}, true}, MatchCase{"3.7", {"=*"}, true},
        MatchCase{"1.20.4", {"~1.20"}, true}, MatchCase{"1.21", {"~1.20"}, false},
        MatchCase{"1.19.9", {"~1.20"}, false}, MatchCase{"1.2", {"~1"}, false}, MatchCase{"1.0.5", {"~1"}, true},
        MatchCase{"1.9", {"^1.2"}, true}, MatchCase{"2.0", {"^1.2"}, false}, MatchCase{"1.1", {"^1.2"}, false},
        MatchCase{"1.0-beta", {"<1.0"}, true}, MatchCase{"1.0-beta", {"=1.0"}, false},
        MatchCase{"1.0", {"<=1.0"}, true}, MatchCase{"1.0.1", {"<=1.0"}, false},
        MatchCase{"1.1", {">1.0"}, true}, MatchCase{"1.0.0", {">1.0"}, false},
        // The first string that matches decides; later ones are not needed.
        MatchCase{"2.0", {"<1", ">=2"}, true},
        // Any other leading character is part of an exact comparison: "!1" reads as 0.
        MatchCase{"0.0", {"!1.0"}, true}, MatchCase{"1.0", {"!1.0"}, false}));

}  // namespace
}  // namespace tw::content
