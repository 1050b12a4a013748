/*
 * Writes real files in temporary folders and checks that a target holds either its old bytes or
 * the new ones, never a mix. The usual path is to set up a target or an obstacle, call
 * write_atomic, read the bytes back and list the folder, because the listing shows leftovers that
 * the bytes cannot. Expected failures go through write_error, which hands the thrown Error to the
 * test. The size limit, signal action, umask and working directory belong to the whole process, so
 * tests that change them put them back before checking the results.
 */
#include "files/atomic_write.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/error.hpp"
#include "files/run_mark.hpp"
#include "files_test_support.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Gives the hidden name where tests plant an obstacle: "a.b.c" becomes ".a.b.c.", the run token,
// then ".part". Keep it in step with the writer's naming, or the planted entries are no longer in
// the way.
std::string temp_name(const std::string& name) {
  return "." + name + "." + std::string(run_token()) + ".part";
}

// Returns a copy of the Error so its text, kind and errno can be checked after the catch. A write
// that succeeds records a failure without ending the test, and the placeholder Error then fails
// the caller's text checks too.
Error write_error(const fs::path& target, std::string_view bytes, WriteOptions opts = {}) {
  try {
    write_atomic(target, bytes, opts);
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "expected write_atomic to fail for " << target;
  return Error("no error");
}

TEST(FilesAtomicWrite, CreatesAndReplacesWholeContent) {
  TempDir tmp;
  const fs::path target = tmp.path() / "settings.json";
  write_atomic(target, "a fairly long first content");
  EXPECT_EQ(read_all(target), "a fairly long first content");
  write_atomic(target, "short");
  EXPECT_EQ(read_all(target), "short");
  write_atomic(target, "");
  EXPECT_EQ(fs::file_size(target), 0u);
  const std::string binary("\0\xff\n\r", 4);
  write_atomic(target, binary);
  EXPECT_EQ(read_all(target), binary);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"settings.json"});
}

// Only a regular file already holding exactly the bytes is left alone (the
// same inode, so no rename happened); anything else is replaced as always.
TEST(FilesAtomicWrite, IfChangedLeavesOnlyTheSameBytesAlone) {
  struct Case {
    const char* name;
    std::string before;  // the old file's bytes; "->" makes it a link to a file holding "new record"
    bool written;
  };
  const std::vector<Case> cases = {
      {"same bytes", "new record", false},
      {"same length, one byte differs", "new recorD", true},
      {"a prefix of the new bytes", "new reco", true},
      {"the new bytes and more", "new record!", true},
      {"empty", "", true},
      {"a link to a file with the same bytes", "->", true},
      {"missing", "<missing>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path target = tmp.path() / "instance.json";
    if (c.before == "->") {
      write_atomic(tmp.path() / "elsewhere", "new record");
      fs::create_symlink(tmp.path() / "elsewhere", target);
    } else if (c.before != "<missing>") {
      write_atomic(target, c.before);
    }
    // lstat looks at the entry itself, so in the link case the inode is the link's own, not that
    // of the file behind it.
    struct stat st_before {};
    const bool existed = ::lstat(target.c_str(), &st_before) == 0;
    EXPECT_EQ(write_atomic_if_changed(target, "new record"), c.written);
    EXPECT_EQ(read_all(target), "new record");
    EXPECT_FALSE(fs::is_symlink(target));
    struct stat st_after {};
    ASSERT_EQ(::lstat(target.c_str(), &st_after), 0);
    if (existed) {
      // A replacement is made while the old file still exists, so it must have another inode;
      // equal inodes mean that no rename took place. For "new recorD" written is true and the two
      // numbers must differ.
      EXPECT_EQ(st_after.st_ino == st_before.st_ino, !c.written);
    }
    if (c.before == "->") {
      EXPECT_EQ(read_all(tmp.path() / "elsewhere"), "new record");
    }
  }
}

// The text names the record, never its hidden temporary.
TEST(FilesAtomicWrite, MissingFolderFailsNamingTheRecord) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "missing";
  const Error e = write_error(folder / "instance.json", "{}");
  EXPECT_EQ(e.text(), "write " + (folder / "instance.json").string() + ": No such file or directory");
  EXPECT_EQ(e.kind(), ErrorKind::io);
  EXPECT_EQ(e.sys_errno(), ENOENT);
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(FilesAtomicWrite, TargetThatCannotBeReplacedLeavesNoTemporary) {
  TempDir tmp;
  const fs::path target = tmp.path() / "tarnwick.json";
  // A file cannot be renamed over a folder, so the failure comes at the rename, with the temporary
  // already there to clean up. That is why the message says "replace" and not "write".
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  const Error e = write_error(target, "{}");
  EXPECT_EQ(e.message(), "replace " + target.string());
  EXPECT_EQ(e.chain().size(), 2u);
  EXPECT_EQ(e.kind(), ErrorKind::io);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"tarnwick.json"});
  EXPECT_EQ(read_all(target / "inside"), "kept");
}

TEST(FilesAtomicWrite, FailedWriteRemovesTheTemporaryAndKeepsTheTarget) {
  TempDir tmp;
  const fs::path target = tmp.path() / "big.json";
  write_atomic(target, "old");

  // A file size limit makes the write itself fail after the file exists.
  struct sigaction ignore {}, old_action {};
  // The default action of SIGXFSZ ends the process; with the signal ignored, the write fails with
  // EFBIG, which write_atomic can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit drops, so the old value can be set again without privileges. 16 bytes is
  // far below the 1000 to be written, and the 3 bytes of "old" are already in place.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Error e = write_error(target, std::string(1000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_EQ(e.text(), "write " + (tmp.path() / "big.json").string() + ": File too large");
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"big.json"});
}

TEST(FilesAtomicWrite, ALinkAtTheTemporarysNameIsLeftAlone) {
  TempDir tmp;
  const fs::path target = tmp.path() / "a.b.c";
  const fs::path temp = tmp.path() / temp_name("a.b.c");
  // A link in the temporary's place is never followed: the write goes
  // through a name of its own.
  fs::create_symlink(tmp.path() / "elsewhere", temp);
  write_atomic(target, "x");
  EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
  EXPECT_EQ(read_all(target), "x");
  EXPECT_TRUE(fs::is_symlink(temp));  // not ours to remove
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"a.b.c", temp.filename().string()}));
}

TEST(FilesAtomicWrite, NoFileName) {
  TempDir tmp;
  for (const fs::path& target : {fs::path("/"), tmp.path() / "dir" / "", tmp.path() / ".",
                                 tmp.path() / ".."}) {
    const Error e = write_error(target, "x");
    EXPECT_EQ(e.text(), "no file name") << target;
  }
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(FilesAtomicWrite, RelativeTargetWritesBesideIt) {
  TempDir tmp;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(tmp.path());
  write_atomic("plain.txt", "here");
  fs::current_path(old_cwd);
  EXPECT_EQ(read_all(tmp.path() / "plain.txt"), "here");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"plain.txt"});
}

TEST(FilesAtomicWrite, OwnerOnlyMode) {
  TempDir tmp;
  const fs::path target = tmp.path() / "accounts.dat";
  // A leftover temporary from an earlier run with the same pid, readable by all.
  const fs::path stale = tmp.path() / temp_name("accounts.dat");
  std::ofstream(stale) << "stale";
  fs::permissions(stale, fs::perms(0644));

  write_atomic(target, "secret", WriteOptions{.owner_only = true});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_all(target), "secret");
  // The leftover is never opened: the secret went through a new file.
  EXPECT_EQ(read_all(stale), "stale");
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"accounts.dat", stale.filename().string()}));

  // The umask is fixed for this one write so that the expected mode does not depend on the
  // machine. With 022 a plain file gets 0666 less 022, which is 0644; the 0600 of the file being
  // replaced is not carried over.
  const mode_t old_umask = ::umask(022);
  write_atomic(target, "public");
  ::umask(old_umask);
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FilesAtomicWrite, OverlappingWritesOfOneTarget) {
  TempDir tmp;
  const fs::path target = tmp.path() / "tarnwick.json";
  constexpr int kThreads = 8;
  constexpr int kIterations = 100;
  std::vector<std::string> contents;
  // Thread t writes 1000 + 4096 * t copies of its own letter: 1000 of 'a' for the first, 29672 of
  // 'h' for the last.
  for (int t = 0; t < kThreads; ++t) {
    // Distinct lengths too, so a mix of two writes can never look like one.
    contents.push_back(std::string(1000 + 4096 * t, static_cast<char>('a' + t)));
  }
  const std::set<std::string> allowed(contents.begin(), contents.end());

  // One slot per thread, sized before any thread starts, so each thread touches only its own
  // string and no lock is needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations && failures[t].empty(); ++i) {
        try {
          write_atomic(target, contents[t]);
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      }
    });
  }
  // A reader meanwhile sees only whole writes.
  std::string torn;
  for (int i = 0; i < 2000 && torn.empty(); ++i) {
    // Until the first write is finished the target does not exist; such a turn is skipped but
    // still counts towards the 2000.
    if (!fs::exists(target)) continue;
    std::string seen = read_all(target);
    if (!allowed.count(seen)) torn = "a read of " + std::to_string(seen.size()) + " bytes";
  }
  // The checks must wait for this: only now are the failures slots safe to read and the folder
  // listing final.
  for (auto& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(torn, "");
  EXPECT_TRUE(allowed.count(read_all(target)));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"tarnwick.json"});
}

}  // namespace
}  // namespace tw::files
