/*
 * Lowers the process's own descriptor limit, has it raised again and puts the old value back.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/descriptors.hpp"

using namespace tw;

TEST(PlatformDescriptors, SoftLimitIsRaisedToTheHardOne) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // With a hard limit of at least 128, the soft limit of 64 set below is clearly lower and a raise
  // can be seen.
  if (old.rlim_max == RLIM_INFINITY || old.rlim_max < 128) GTEST_SKIP() << "no finite hard limit to raise to";
  rlimit low = old;
  low.rlim_cur = 64;
  // Lowers just the soft limit; an unprivileged process could not raise the hard one again.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  const std::uint64_t got = platform::raise_descriptor_limit();
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  EXPECT_EQ(got, static_cast<std::uint64_t>(old.rlim_max));
  // Once raised, asking again changes nothing.
  EXPECT_EQ(platform::raise_descriptor_limit(), static_cast<std::uint64_t>(old.rlim_max));
  ::setrlimit(RLIMIT_NOFILE, &old);
}
