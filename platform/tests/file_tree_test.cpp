#include "platform/file_tree.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "platform/fs.hpp"
#include "support/fixtures.hpp"
#include "support/small_disk.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// Replays a script of reads: a name is an entry, a number a failed read
// with that errno; the end of the script is the end of the listing.
struct ScriptedListing {
  std::vector<std::string> script;
  std::size_t at = 0;
  std::size_t reads = 0;

  detail::DirRead operator()() {
    ++reads;
    if (at == script.size()) return {0, true, {}};
    const std::string& step = script[at++];
    if (!step.empty() && std::isdigit(static_cast<unsigned char>(step[0]))) return {std::stoi(step), false, {}};
    return {0, false, {fs::path(step), NodeKind::file}};
  }
};

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name.string());
  return out;
}

TEST(ListReadableEntries, AFailedReadIsPassedOverAndTheRestComes) {
  ScriptedListing listing{{"a", "5", "b", "5", "74", "c"}};
  EXPECT_EQ(names(detail::collect_entries(std::ref(listing), true)), (std::vector<std::string>{"a", "b", "c"}));

  // The strict listing fails at the first failed read.
  ScriptedListing strict{{"a", "5", "b"}};
  try {
    detail::collect_entries(std::ref(strict), false);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), sys_error(EIO).text());
  }
}

TEST(ListReadableEntries, AFolderThatKeepsFailingEndsTheListing) {
  ScriptedListing listing{{"a", "b"}};
  listing.script.insert(listing.script.end(), kFailedReadsInARow - 1, "5");
  listing.script.push_back("c");  // one failure short of giving up
  listing.script.insert(listing.script.end(), kFailedReadsInARow + 5, "5");
  listing.script.push_back("never");
  EXPECT_EQ(names(detail::collect_entries(std::ref(listing), true)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(listing.reads, 2 + (kFailedReadsInARow - 1) + 1 + kFailedReadsInARow);
}

TEST(ListReadableEntries, RealFolderEntriesWithTheirKinds) {
  test::TempDir dir;
  test::write_file(dir / "f.txt", "x");
  fs::create_directories(dir / "sub");
  fs::create_symlink(dir / "f.txt", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  auto entries = list_readable_entries(dir.path());
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(names(entries), (std::vector<std::string>{"f.txt", "link", "pipe", "sub"}));
  EXPECT_EQ(entries[0].kind, NodeKind::file);
  EXPECT_EQ(entries[1].kind, NodeKind::link);
  EXPECT_EQ(entries[2].kind, NodeKind::other);
  EXPECT_EQ(entries[3].kind, NodeKind::directory);

  // A folder that cannot be opened is an error, not an empty listing.
  try {
    list_readable_entries(dir / "missing");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), sys_error(ENOENT).text());
  }
}

// A link made with symlink(2): the plain copy refuses it, the following copy
// takes the file it names, and a link to a FIFO is refused without blocking.
// A folder opened itself is never a link's target: each name inside it is
// moved, linked and listed by its last step, and its lock is one that only
// the holder's end frees.
TEST(HeldFolders, AreNeverLinksAndKeepTheirNamesInside) {
  test::TempDir tmp;
  test::write_file(tmp / "a" / "x.txt", "x");
  fs::create_directories(tmp / "b");
  test::write_file(tmp / "elsewhere" / "kept.txt", "kept");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "link");
  test::write_file(tmp / "file", "a file");

  const Folder root = Folder::open(tmp.path());
  for (const char* refused : {"link", "file", "missing"}) {
    try {
      Folder::open_in(root, refused);
      ADD_FAILURE() << refused << " opened";
    } catch (const Error& e) {
      EXPECT_NE(e.sys_errno(), 0) << refused;
    }
  }
  EXPECT_THROW(Folder::open_itself(tmp / "link"), Error);
  Folder a = Folder::open_in(root, "a");
  const Folder b = Folder::open_itself(tmp / "b");
  EXPECT_EQ(names(list_directory(a)), std::vector<std::string>{"x.txt"});

  link_file(a, "x.txt", b, "y.txt");
  rename_replace(a, "x.txt", b, "x.txt");
  EXPECT_EQ(names(list_directory(a)), std::vector<std::string>{});
  std::vector<std::string> in_b = names(list_directory(b));
  std::sort(in_b.begin(), in_b.end());
  EXPECT_EQ(in_b, (std::vector<std::string>{"x.txt", "y.txt"}));
  EXPECT_THROW(rename_replace(a, "gone.txt", b, "z.txt"), Error);

  // A folder renamed away is still the one held.
  fs::rename(tmp / "b", tmp / "moved");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "b");
  link_file(b, "x.txt", b, "w.txt");
  EXPECT_TRUE(fs::exists(tmp / "moved" / "w.txt"));
  EXPECT_EQ(names(list_directory(Folder::open(tmp / "elsewhere"))), std::vector<std::string>{"kept.txt"});

  // One holder at a time, across descriptors of one process too.
  EXPECT_TRUE(a.try_lock());
  const Folder again = Folder::open_in(root, "a");
  EXPECT_FALSE(again.try_lock());
  EXPECT_TRUE(a.try_lock());  // the holder's own again
  {
    const Folder gone = std::move(a);
  }
  EXPECT_TRUE(again.try_lock());
  EXPECT_THROW(root.try_lock(), Error);  // opened without read access
}

TEST(CopyRegularFile, ALinkIsFollowedOnlyWhenAskedAndOnlyToARegularFile) {
  test::TempDir dir;
  test::write_file(dir / "real.txt", "content", 1'600'000'000'000);
  ASSERT_EQ(::symlink((dir / "real.txt").c_str(), (dir / "link.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "pipe").c_str(), (dir / "pipe-link").c_str()), 0);

  EXPECT_THROW(copy_regular_file(dir / "link.txt", dir / "a.txt"), Error);
  copy_regular_file_following_link(dir / "link.txt", dir / "b.txt");
  EXPECT_EQ(test::read_file(dir / "b.txt"), "content");
  EXPECT_EQ(node_info(dir / "b.txt").kind, NodeKind::file);
  EXPECT_EQ(node_info(dir / "b.txt").mtime_ms, 1'600'000'000'000u);

  try {
    copy_regular_file_following_link(dir / "pipe-link", dir / "c.txt");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "not a regular file");
  }
  // The target is never written through a link.
  EXPECT_THROW(copy_regular_file_following_link(dir / "real.txt", dir / "link.txt"), Error);
  EXPECT_EQ(test::read_file(dir / "real.txt"), "content");
}

// A copy that fills the disk names the file it was writing.
TEST(CopyRegularFile, AFullDiskNamesTheTarget) {
  test::SmallDisk disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  test::TempDir dir;
  test::write_file(dir / "big.bin", test::incompressible(512 * 1024));
  try {
    copy_regular_file(dir / "big.bin", disk / "big.bin");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "write " + (disk / "big.bin").string() + ": No space left on device");
  }
}

// A tree is removed whole without reaching through a link at any level: the
// folders and files a link leads to stay byte for byte.
TEST(RemoveTree, RemovesEverythingAndFollowsNoLink) {
  test::TempDir tmp;
  test::TempDir outside;
  const std::string kept = "outside bytes \xff";
  test::write_file(outside / "keep.txt", kept);
  const fs::path root = tmp / "root";
  fs::path deep = root;
  for (int i = 0; i < 40; ++i) deep /= "d";
  test::write_file(deep / "file", "x");
  test::write_file(root / "a" / "b.txt", "x");
  fs::create_directory_symlink(outside.path(), root / "a" / "link");
  fs::create_symlink(outside / "keep.txt", deep / "file-link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  EXPECT_TRUE(remove_tree(root));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), kept);

  // A link in the tree's own place is removed as a link.
  fs::create_directory_symlink(outside.path(), tmp / "linked");
  EXPECT_TRUE(remove_tree(tmp / "linked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "linked")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(remove_tree(tmp / "missing"));
}

// Every path below `root`, relative and sorted.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// What `remove_tree(p)` gives as a user who may not write into folders of
// mode 0555: this process when it is not root, else a child that has become
// "nobody". None when no such user can be had.
std::optional<std::pair<bool, int>> remove_tree_unprivileged(const fs::path& p) {
  std::error_code failure;
  if (::geteuid() != 0) {
    const bool whole = remove_tree(p, failure);
    return std::pair{whole, failure.value()};
  }
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    int answer[2] = {-1, 0};
    // The tree must be within that user's reach (TMPDIR may be private).
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
        ::access(p.c_str(), W_OK | X_OK) == 0) {
      answer[0] = remove_tree(p, failure) ? 1 : 0;
      answer[1] = failure.value();
    }
    [[maybe_unused]] const auto written = ::write(fds[1], answer, sizeof answer);
    ::_exit(0);
  }
  ::close(fds[1]);
  int answer[2] = {-1, 0};
  const bool read_whole = child > 0 && ::read(fds[0], answer, sizeof answer) == sizeof answer;
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (!read_whole || answer[0] < 0) return std::nullopt;
  return std::pair{answer[0] == 1, answer[1]};
}

// What cannot be removed is told: the walk goes past it, takes everything
// else, and gives the system's error for the first thing that stayed.
TEST(RemoveTree, GoesPastWhatStaysAndTellsTheFirstFailure) {
  test::TempDir tmp;
  std::error_code failure;
  EXPECT_TRUE(remove_tree(tmp / "missing", failure));
  EXPECT_FALSE(failure);

  // A step through a file: there is nothing to look at.
  test::write_file(tmp / "file", "x");
  EXPECT_FALSE(remove_tree(tmp / "file" / "inside", failure));
  EXPECT_EQ(failure, std::errc::not_a_directory);

  // A folder named through a last "." step: all it holds goes, and the
  // folder itself cannot be removed by that name.
  test::write_file(tmp / "dot" / "a" / "b", "x");
  EXPECT_FALSE(remove_tree(tmp / "dot" / ".", failure));
  EXPECT_EQ(failure, std::errc::invalid_argument);
  EXPECT_TRUE(fs::is_empty(tmp / "dot"));

  // A folder its user may not change: its file stays (and so it does, and
  // the tree's top), everything beside it goes, and the first failure told
  // is the file's, not the folders' that could not go because of it.
  const fs::path tree = tmp / "tree";
  test::write_file(tree / "top.txt", "x");
  test::write_file(tree / "free" / "gone.txt", "x");
  test::write_file(tree / "locked" / "kept.txt", "x");
  fs::permissions(tmp.path(), fs::perms::all);
  fs::permissions(tree, fs::perms::all);
  fs::permissions(tree / "free", fs::perms::all);
  fs::permissions(tree / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const auto removed = remove_tree_unprivileged(tree);
  fs::permissions(tree / "locked", fs::perms::owner_all);
  if (!removed) GTEST_SKIP() << "no unprivileged user to remove as";
  EXPECT_FALSE(removed->first);
  EXPECT_EQ(removed->second, EACCES);
  EXPECT_EQ(tree_of(tree), (std::vector<std::string>{"locked", "locked/kept.txt"}));
}

}  // namespace
}  // namespace tw::platform
