/*
 * Checks how many cores the process may use, from the text of a single quota file, through a tree
 * of control groups, to the thread's real CPU mask. The first two tests build their files in a
 * temporary folder, so the machine's own groups play no part in them. The last one changes the
 * running thread's affinity and has to put it back.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/cores.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using tw::platform::cgroup_quota_cores;
using tw::platform::cpu_max_cores;

TEST(CpuMax, GivesTheQuotaOverThePeriodRoundedUp) {
  tw::test::TempDir dir;
  const fs::path file = dir / "cpu.max";
  // Quota over period, rounded up: 150000 / 100000 is 1.5 and gives 2, while quotas of 1 and even
  // 0 give 1, so a valid quota never yields zero cores. A zero period, a missing or third field, a
  // sign, an exponent and a number too large to hold all give no answer instead of a guess.
  struct Case {
    const char* text;
    std::optional<unsigned> cores;
  } cases[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2},
      {"150000 100000\n", 2},
      {"400000 100000", 4},
      {"50000 100000\n", 1},
      {"1 100000\n", 1},
      {"0 100000\n", 1},
      {"100000 0\n", std::nullopt},
      {"100000\n", std::nullopt},
      {"-100000 100000\n", std::nullopt},
      {"100000 100000 7\n", std::nullopt},
      {"1e5 100000\n", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999999 100000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    tw::test::write_file(file, c.text);
    EXPECT_EQ(cpu_max_cores(file), c.cores) << c.text;
  }
  fs::remove(file);
  EXPECT_EQ(cpu_max_cores(file), std::nullopt);
  // A file longer than any cpu.max is not read as one.
  tw::test::write_file(file, "200000 100000\n" + std::string(100 * 1024, ' '));
  // The text begins with a valid quota, so a reader that looked only at the start would answer 2.
  EXPECT_EQ(cpu_max_cores(file), std::nullopt);
}

TEST(CgroupQuota, TakesTheTightestOfTheGroupAndTheGroupsAboveIt) {
  tw::test::TempDir dir;
  const fs::path root = dir / "cgroup";
  const fs::path self = dir / "self-cgroup";
  fs::create_directories(root / "box/job/step");
  tw::test::write_file(root / "box/cpu.max", "300000 100000\n");
  tw::test::write_file(root / "box/job/cpu.max", "max 100000\n");
  tw::test::write_file(root / "box/job/step/cpu.max", "500000 100000\n");
  // cgroup v1 lines first, as a hybrid system lists them.
  tw::test::write_file(self, "4:memory:/elsewhere\n1:cpu:/x\n0::/box/job/step\n");
  // The groups allow 5 (step), no limit (job) and 3 (box), and the smallest wins although it is
  // set two levels up.
  EXPECT_EQ(cgroup_quota_cores(self, root), 3u);

  tw::test::write_file(root / "box/job/step/cpu.max", "150000 100000\n");
  // Now the group's own 1.5, rounded up to 2, is tighter than the 3 above it.
  EXPECT_EQ(cgroup_quota_cores(self, root), 2u);

  tw::test::write_file(self, "0::/box/job\n");
  // Seen from job, the 1.5 set on step lies below and does not count; job has no limit itself, so
  // box's 3 applies.
  EXPECT_EQ(cgroup_quota_cores(self, root), 3u);

  tw::test::write_file(root / "box/cpu.max", "max 100000\n");
  EXPECT_EQ(cgroup_quota_cores(self, root), std::nullopt) << "no group sets a quota";

  struct Case {
    const char* text;
    const char* why;
  } none[] = {
      {"0::/\n", "the root group has no cpu.max"},
      {"1:cpu:/box/job/step\n", "cgroup v1 only"},
      {"0::/../box/job/step\n", "a group outside this namespace's root"},
      {"0::/box/../box/job/step\n", "a path that steps back"},
      {"", "empty"},
  };
  // A quota of one core is put on box so that wrongly following one of these paths into the tree
  // would give 1, not an empty result.
  tw::test::write_file(root / "box/cpu.max", "100000 100000\n");
  for (const auto& c : none) {
    tw::test::write_file(self, c.text);
    EXPECT_EQ(cgroup_quota_cores(self, root), std::nullopt) << c.why;
  }
  EXPECT_EQ(cgroup_quota_cores(dir / "missing", root), std::nullopt);
}

TEST(UsableCores, FollowsTheThreadsMask) {
  cpu_set_t before;
  // Kept for the restore at the end; pid 0 means the calling thread.
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  const unsigned all = tw::platform::affinity_cores();
  EXPECT_EQ(all, static_cast<unsigned>(CPU_COUNT(&before)));
  EXPECT_GE(tw::platform::usable_cores(), 1u);
  EXPECT_LE(tw::platform::usable_cores(), all);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first CPU already in the mask, not simply CPU 0: where only CPUs 4 to 7 are allowed,
  // asking for 0 alone would be refused.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(tw::platform::affinity_cores(), 1u);
  EXPECT_EQ(tw::platform::usable_cores(), 1u);
  // The checks above are EXPECTs, which carry on after a failure, so this restore is still reached
  // and later tests in the process keep their CPUs.
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
}
