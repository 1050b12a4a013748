/*
 * Checks that running_program finds this test's own binary, and that exec_program reports a
 * program it can't start by throwing, with the process still running.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "base/error.hpp"
#include "platform/reexec.hpp"

TEST(RunningProgram, IsThisTestProgram) {
  const auto p = tw::platform::running_program();
  EXPECT_TRUE(p.executable.is_absolute());
  EXPECT_EQ(p.executable.filename(), "tw_platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(p.executable));
}

TEST(ExecProgram, AMissingProgramFailsAndThisProcessGoesOn) {
  // Opened without the flag, so finding FD_CLOEXEC set afterwards shows that exec_program put it
  // there.
  const int fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(fd, 0);
  try {
    tw::platform::exec_program("/nonexistent/tarnwick-launcher", {"--serve"});
    ADD_FAILURE() << "returned without an error";
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "start /nonexistent/tarnwick-launcher: No such file or directory");
  }
  // Still open, and now marked to close on the next exec.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}
