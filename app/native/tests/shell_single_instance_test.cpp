#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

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

// A link planted where the lock belongs is not followed, and nothing but a
// plain file is taken for the lock: each is refused with the one sentence
// (opened plainly, a FIFO would wait for a writer for ever), and what was
// there is left as it was.
TEST(SingleInstance, AnythingButAPlainFileInPlaceOfTheLockIsRefusedWithASentence) {
  test::TempDir dir;
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", private_folder(dir, "run").string());
  test::write_file(dir / "elsewhere", "x");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::function<bool(const fs::path&)> still_there;
  } cases[] = {
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(dir / "elsewhere", p); },
       [](const fs::path& p) { return fs::is_symlink(p); }},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); },
       [](const fs::path& p) { return fs::is_symlink(p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(p); }},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         ::close(fd);
       },
       [](const fs::path& p) { return fs::is_socket(p); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); },
       [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }},
  };
  for (const auto& c : cases) {
    const fs::path data = dir / ("data-" + std::to_string(&c - cases));
    fs::create_directories(data);
    const fs::path lock = data / "launcher.lock";
    c.plant(lock);
    EXPECT_EQ(test::error_of([&] { SingleInstance::acquire(data); }),
              lock.string() + " is not a regular file; move it away and start again")
        << c.name;
    EXPECT_TRUE(c.still_there(lock)) << c.name;
  }
  EXPECT_EQ(test::read_file(dir / "elsewhere"), "x");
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
