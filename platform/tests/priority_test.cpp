/*
 * Checks that lowered priority can be undone, once through the idle policy over a whole process
 * and once through the autogroup's nice value as an ordinary user. Both tests work on forked
 * children, so the test process keeps its own policy and user, and both skip where the system does
 * not allow the setup.
 */
#include "platform/priority.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace tw::platform {
namespace {

// On Linux the policy belongs to a thread, so the attempt is made on a short-lived one and the
// caller's policy stays as it was.
bool idle_undoable_here() {
  bool ok = false;
  std::thread([&] { ok = enter_idle_policy_undoably(); }).join();
  return ok;
}

std::size_t thread_count(int pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

// An empty or unreadable listing also gives true, so check thread_count first.
bool every_thread_at(int pid, int policy) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec))
    if (::sched_getscheduler(std::stoi(it->path().filename().string())) != policy) return false;
  return true;
}

// A game runs many threads, most of them started after it was lowered.
TEST(Priority, RestoreReachesEveryThreadOfTheProcess) {
  if (!idle_undoable_here()) GTEST_SKIP() << "this user cannot leave the idle policy";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sched_param p{};
    ::sched_setscheduler(0, SCHED_IDLE, &p);
    // New threads inherit the idle policy set just above. Restoring only the main thread would
    // leave these three idle.
    for (int i = 0; i < 3; ++i) std::thread([] { ::pause(); }).detach();
    ::pause();
    ::_exit(0);
  }
  // Waits up to 5 s (500 times 10 ms) for the main thread and its three others.
  for (int i = 0; i < 500 && thread_count(pid) < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(thread_count(pid), 4u);
  EXPECT_TRUE(every_thread_at(pid, SCHED_IDLE));

  EXPECT_TRUE(restore_normal_priority(pid));
  EXPECT_TRUE(every_thread_at(pid, SCHED_OTHER));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Run as an ordinary user: the idle policy could not be left, so the child
// gets an autogroup of its own at nice 10, which the same user can take
// back to 0.
TEST(Priority, UnprivilegedLauncherLowersOnlyWhatItCanUndo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  if (!autogroups_enabled()) GTEST_SKIP() << "kernel without autogroups";
  const pid_t tester = ::fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    // Each failed check sets its own bit, so an exit status of 20 means checks 4 and 16 failed.
    // The bits add up to at most 63, which keeps them apart from 100 and 101.
    int fails = 0;
    // The group goes first, because the user id change gives up the right to alter it.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(100);
    try {
      if (idle_undoable_here()) ::_exit(101);  // the test needs RLIMIT_NICE 0
      SpawnOptions opts;
      opts.program = "/bin/sleep";
      opts.args = {"10"};
      opts.low_priority = true;
      Spawned s = spawn_process(opts);
      const int pid = s.process->pid();
      if (::sched_getscheduler(pid) != SCHED_OTHER) fails |= 1;
      // Autogroups are made per session, so the child must lead its own for the nice value to
      // touch nothing else.
      if (::getsid(pid) != pid) fails |= 2;
      if (autogroup_nice(pid) != 10) fails |= 4;
      if (!s.process->restore_priority()) fails |= 8;
      if (autogroup_nice(pid) != 0) fails |= 16;
      s.process->kill();
      s.process->wait();
    } catch (...) {
      fails |= 32;
    }
    ::_exit(fails);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tw::platform
