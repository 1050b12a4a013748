/*
 * Starts real child processes through spawn_process and checks what the child received, how its
 * end is reported and what the parent keeps. Most tests write a script for the fake Java program,
 * spawn it with FakeRun's options and compare the exit code or the JSON record the child leaves in
 * the temporary folder. That record may be read only once the child has ended or the file has
 * appeared. A test that starts a long sleep also kills and reaps its child.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "fake_java/path.hpp"
#include "platform/fs.hpp"
#include "platform/priority.hpp"
#include "support/fixtures.hpp"
#include "support/hex.hpp"

namespace tw::platform {
namespace {

using test::TempDir;

// Stops when read returns 0. Bytes are appended by count, so a NUL in the output is kept.
std::string drain(ReadPipe& p) {
  std::string all;
  char buf[4096];
  while (std::size_t n = p.read(buf, sizeof buf)) all.append(buf, n);
  return all;
}

struct FakeRun {
  TempDir dir{"tw-process"};
  SpawnOptions opts;

  explicit FakeRun(const std::string& script) {
    test::write_file(dir / "script", script);
    opts.program = TW_FAKE_JAVA;
    // The child finds its script and the place for its record through these two variables. Tests
    // that need more must append to env; assigning it would lose both.
    opts.env = {{"FAKE_JAVA_RECORD", (dir / "record.json").string()},
                {"FAKE_JAVA_SCRIPT", (dir / "script").string()}};
  }
  nlohmann::json record() const { return nlohmann::json::parse(test::read_file(dir / "record.json")); }
};

TEST(ProcessSpawn, ArgvEnvironmentFolderPipesAndNothingElse) {
  // Output text is written as hex, so the newline inside "to out\n" can't end the script line
  // early.
  FakeRun run("out " + test::to_hex("to out\n") + "\nerr " + test::to_hex("to err\n") + "\nexit 3\n");
  std::filesystem::create_directory(run.dir / "work");
  run.opts.cwd = run.dir / "work";
  // A space, an empty argument, text a shell would expand and a byte that is not UTF-8: each must
  // arrive as one argv entry, unexpanded.
  run.opts.args = {"a b", "", "--x=${y}", "\xff"};
  run.opts.env.emplace_back("TW_PROCESS_TEST", "first");
  run.opts.env.emplace_back("TW_PROCESS_TEST", "second");
  ::setenv("TW_PROCESS_INHERITED", "kept", 1);
  // A descriptor the launcher holds without close-on-exec must not leak.
  int leak = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are the standard streams, which the child has anyway. Only a number from 3
  // up can show a leak in the fds check below.
  ASSERT_GE(leak, 3);

  Spawned s = spawn_process(run.opts);
  ::close(leak);
  // Reading out to its end before err works because the script writes just a few bytes to each. A
  // child that filled the err pipe first would block, and out would not end.
  EXPECT_EQ(drain(s.out), "to out\n");
  EXPECT_EQ(drain(s.err), "to err\n");
  EXPECT_EQ(s.process->wait(), 3);

  auto r = run.record();
  // The byte 0xFF appears as U+FFFD in the record, so this shows that one ill-formed argument
  // arrived, not which byte it held.
  EXPECT_EQ(r["argv"], nlohmann::json::array({TW_FAKE_JAVA, "a b", "", "--x=${y}", "\uFFFD"}));
  EXPECT_EQ(r["env"]["TW_PROCESS_TEST"], "second");
  EXPECT_EQ(r["env"]["TW_PROCESS_INHERITED"], "kept");
  EXPECT_EQ(r["cwd"], (run.dir / "work").string());
  EXPECT_EQ(r["stdin"], "/dev/null");
  EXPECT_EQ(r["fds"], nlohmann::json::array({0, 1, 2}));
  EXPECT_EQ(r["nice"], ::getpriority(PRIO_PROCESS, 0));
}

TEST(ProcessSpawn, LowPriorityChildRunsLowerUntilRestoredAndTheLauncherNever) {
  FakeRun run("sleep 10000\n");
  run.opts.low_priority = true;
  const int own_nice = ::getpriority(PRIO_PROCESS, 0);
  // What this machine lets the launcher undo decides the scheme.
  bool idle_undoable = false;
  // Linux keeps the scheduling policy per thread, so the trial runs on a thread of its own and
  // leaves this one as it was.
  std::thread([&] { idle_undoable = enter_idle_policy_undoably(); }).join();

  Spawned s = spawn_process(run.opts);
  const int pid = s.process->pid();
  // Waits at most 500 times 10 ms, 5 seconds. The child is still asleep, so its exit can't be
  // awaited instead.
  for (int i = 0; i < 500 && !std::filesystem::exists(run.dir / "record.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Never a nice value: that could not be taken back without privilege.
  EXPECT_EQ(run.record()["nice"], own_nice);
  if (idle_undoable) {
    EXPECT_EQ(::sched_getscheduler(pid), SCHED_IDLE);
  } else if (autogroups_enabled()) {
    // An autogroup belongs to a session, so the child has to lead its own for the value 10 to
    // apply to it and not to the launcher.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(autogroup_nice(pid), 10);
  }
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);

  EXPECT_TRUE(s.process->restore_priority());
  EXPECT_EQ(::sched_getscheduler(pid), SCHED_OTHER);
  if (::getsid(pid) == pid) {
    EXPECT_EQ(autogroup_nice(pid), 0);
  }

  s.process->kill();
  s.process->wait();
  EXPECT_FALSE(s.process->restore_priority());  // ended: nothing of it is touched
}

TEST(ProcessSpawn, NormalStartKeepsTheLaunchersSession) {
  FakeRun run("sleep 10000\n");
  Spawned s = spawn_process(run.opts);
  EXPECT_EQ(::getsid(s.process->pid()), ::getsid(0));
  EXPECT_EQ(::sched_getscheduler(s.process->pid()), SCHED_OTHER);
  s.process->kill();
  s.process->wait();
}

TEST(ProcessExit, CodesSignalsAndOneReap) {
  struct Case {
    std::string script;
    int code;
  };
  // A signal is reported as 128 plus its number: 6 gives 134 and 11 gives 139.
  for (const Case& c : {Case{"exit 0\n", 0}, Case{"exit 1\n", 1}, Case{"exit 255\n", 255},
                        Case{"signal 6\n", 134}, Case{"signal 11\n", 139}}) {
    FakeRun run(c.script);
    Spawned s = spawn_process(run.opts);
    EXPECT_EQ(s.process->wait(), c.code) << c.script;
    // The status is cached: asking again never reaps a second time.
    EXPECT_EQ(s.process->try_wait(), c.code);
    EXPECT_EQ(s.process->try_wait(), c.code);
    EXPECT_FALSE(s.process->kill());
  }
}

TEST(ProcessExit, KillThroughTheHandleWhileAnotherThreadPolls) {
  FakeRun run("sleep 20000\n");
  Spawned s = spawn_process(run.opts);
  EXPECT_EQ(s.process->try_wait(), std::nullopt);
  std::optional<int> seen;
  std::thread poller([&] {
    // Gives up after 1000 times 10 ms. Only the poller touches seen until the join, so it needs no
    // lock.
    for (int i = 0; i < 1000 && !seen; ++i) {
      seen = s.process->try_wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_TRUE(s.process->kill());
  poller.join();
  EXPECT_EQ(seen, 128 + SIGKILL);
  EXPECT_EQ(s.process->wait(), 128 + SIGKILL);
}

TEST(ProcessSpawn, FailuresStartNothing) {
  TempDir dir{"tw-process"};
  SpawnOptions missing;
  missing.program = dir / "no-such-java";
  try {
    spawn_process(missing);
    FAIL() << "spawned a missing program";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "No such file or directory");
  }
  SpawnOptions bad_cwd;
  bad_cwd.program = TW_FAKE_JAVA;
  bad_cwd.cwd = dir / "missing-folder";
  EXPECT_THROW(spawn_process(bad_cwd), Error);
}

TEST(ProcessSpawn, SigpipeIsIgnoredOnceAChildWasStarted) {
  FakeRun run("");
  Spawned s = spawn_process(run.opts);
  s.process->wait();
  struct sigaction sa {};
  ::sigaction(SIGPIPE, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(ProcessId, AForkedChildNamesItselfNotItsParent) {
  // Asked before the fork, so a value remembered by process_id would be copied into the child and
  // caught there.
  const long parent = process_id();
  ASSERT_EQ(parent, static_cast<long>(::getpid()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe work here: the answer is the exit status.
    const long seen = process_id();
    ::_exit(seen == static_cast<long>(::getpid()) && seen != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(process_id(), parent);
}

}  // namespace
}  // namespace tw::platform
