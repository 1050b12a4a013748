#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/env.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;

fs::path private_folder(const test::TempDir& dir, const char* name) {
  const fs::path p = dir / name;
  fs::create_directories(p);
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Started from cron, ssh or sudo -u, a launcher may see another runtime
// folder; the lock in the data folder still keeps the second one out.
TEST(SingleInstance, TheLockLivesInTheDataFolderWhateverTheRuntimeFolder) {
  test::TempDir dir;
  const fs::path data = dir / "data";
  std::unique_ptr<SingleInstance> first;
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run-a").string());
    first = SingleInstance::acquire(data);
  }
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::is_regular_file(data / "launcher.lock"));
  {
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run-b").string());
    EXPECT_FALSE(SingleInstance::acquire(data));
    test::ScopedEnv none("XDG_RUNTIME_DIR", "");
    EXPECT_FALSE(SingleInstance::acquire(data));
    // Another spelling of the same folder is the same folder.
    EXPECT_FALSE(SingleInstance::acquire(dir / "run-b" / ".." / "data"));
    // Another data folder is another launcher's.
    EXPECT_TRUE(SingleInstance::acquire(dir / "other"));
  }
  first.reset();
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run-b").string());
  EXPECT_TRUE(SingleInstance::acquire(data));
}

// A link planted where the lock belongs is not followed.
TEST(SingleInstance, ALinkInPlaceOfTheLockIsRefused) {
  test::TempDir dir;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run").string());
  fs::create_directories(dir / "data");
  test::write_file(dir / "elsewhere", "x");
  fs::create_symlink(dir / "elsewhere", dir / "data" / "launcher.lock");
  EXPECT_THROW(SingleInstance::acquire(dir / "data"), std::exception);
}

// Opened plainly, a FIFO under the lock's name would wait for a writer for
// ever; anything but a plain file is refused with a sentence.
TEST(SingleInstance, AFifoInPlaceOfTheLockIsRefused) {
  test::TempDir dir;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run").string());
  fs::create_directories(dir / "data");
  const fs::path lock = dir / "data" / "launcher.lock";
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  EXPECT_EQ(test::error_of([&] { SingleInstance::acquire(dir / "data"); }),
            lock.string() + " is not a regular file; move it away and start again");
  EXPECT_TRUE(fs::is_fifo(lock));
}

// A launcher that holds the lock but never answers (here stopped by
// SIGSTOP) does not keep a later start waiting for minutes: it ends with a
// sentence, and once the holder is gone a start takes the lock.
TEST(SingleInstance, AStoppedHolderIsGivenUpOnWithASentence) {
  test::TempDir dir;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run").string());
  const fs::path data = dir / "data";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    auto lock = SingleInstance::acquire(data);
    const char said = lock ? 'y' : 'n';
    (void)!::write(ready[1], &said, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(said, 'y');
  ASSERT_EQ(::kill(holder, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));

  const auto start = std::chrono::steady_clock::now();
  const std::string error = test::error_of([&] { SingleInstance::acquire(data); });
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(error, "another Tarnwick launcher holds this data folder and is not answering");
  // Loose on purpose: only tells a bounded hand-over from minutes of tries.
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_TRUE(SingleInstance::acquire(data));
}

}  // namespace
}  // namespace tw::shell
