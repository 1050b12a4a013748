#include "files/shared_files_lock.hpp"

#include <gtest/gtest.h>

#include "support/run_awaitable.hpp"

namespace tw::files {
namespace {

TEST(SharedFilesLock, InstallsShareItAndTheCleanUpHoldsItAlone) {
  SharedFilesLock lock;
  auto first = test::run_awaitable(lock.share());
  auto second = test::run_awaitable(lock.share());  // installs run side by side
  EXPECT_FALSE(lock.try_alone());
  first.reset();
  EXPECT_FALSE(lock.try_alone());
  second.reset();
  auto alone = lock.try_alone();
  EXPECT_TRUE(alone);
  EXPECT_FALSE(lock.try_alone());  // nor two clean-ups at once
  alone.reset();
  EXPECT_TRUE(lock.try_alone());
}

}  // namespace
}  // namespace tw::files
