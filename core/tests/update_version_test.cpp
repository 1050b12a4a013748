/*
 * Pins down how version text is parsed and printed, how versions sort, and how the two update
 * rules judge a candidate against the running version. Everything enters through SemVer::parse,
 * which yields an empty result for refused text, so the ordering and rule tests dereference it
 * directly and need well-formed literals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/updater.hpp"
#include "update/version.hpp"

using tw::update::SemVer;

TEST(SemVer, ReadsAndWritesVersions) {
  // A leading lowercase v is accepted but not written back, and leading zeros survive in build
  // metadata (007, 001). The last entry is the largest 64-bit number; one more is refused below.
  const std::pair<std::string, std::string> ok[] = {
      {"1.0.5", "1.0.5"},
      {"v1.2.3", "1.2.3"},
      {"0.0.0", "0.0.0"},
      {"1.0.0-beta.2", "1.0.0-beta.2"},
      {"1.0.0-rc-1.x-y", "1.0.0-rc-1.x-y"},
      {"1.0.0+build.007", "1.0.0+build.007"},
      {"1.0.0-alpha+001", "1.0.0-alpha+001"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& [in, out] : ok) {
    const auto v = SemVer::parse(in);
    ASSERT_TRUE(v) << in;
    EXPECT_EQ(v->to_string(), out);
  }
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                          "1.0.0+", "1.0.0+a_b", "1.0.0 ", " 1.0.0", "V1.0.0", "1.0.x", "18446744073709551616.0.0",
                          "-1.0.0", "1.0.0-beta!"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(SemVer, OrdersByPrecedenceThenBuild) {
  const std::vector<std::string> ascending = {
      "0.9.99",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.0+build.1",
      "1.0.0+build.2", "1.0.0+build.10", "1.0.0+build.a", "1.0.1",          "1.9.0",
      "1.10.0",        "2.0.0",
  };
  // Comparing neighbours is enough to catch numeric parts sorted as text: beta.2 must precede
  // beta.11, and 1.9.0 must precede 1.10.0.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto a = *SemVer::parse(ascending[i]);
    const auto b = *SemVer::parse(ascending[i + 1]);
    EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(b, a);
  }
  EXPECT_EQ(*SemVer::parse("v1.0.5") <=> *SemVer::parse("1.0.5"), std::strong_ordering::equal);
}

TEST(SemVer, UpdateRules) {
  const auto running = *SemVer::parse("1.0.5");
  const auto v = [](const char* t) { return *SemVer::parse(t); };
  EXPECT_TRUE(tw::update::newer_only(running, v("1.0.6")));
  // Build metadata breaks ties, so 1.0.5+hotfix is newer than 1.0.5, while the prerelease
  // 1.0.5-rc.1 sorts before it.
  EXPECT_TRUE(tw::update::newer_only(running, v("1.0.5+hotfix")));
  EXPECT_FALSE(tw::update::newer_only(running, v("1.0.5")));
  EXPECT_FALSE(tw::update::newer_only(running, v("1.0.5-rc.1")));
  EXPECT_FALSE(tw::update::newer_only(running, v("1.0.4")));

  EXPECT_TRUE(tw::update::any_difference(running, v("1.0.4")));
  EXPECT_TRUE(tw::update::any_difference(running, v("1.0.5-rc.1")));
  EXPECT_TRUE(tw::update::any_difference(running, v("1.0.5+other")));
  EXPECT_FALSE(tw::update::any_difference(running, v("1.0.5")));
}
