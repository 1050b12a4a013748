/*
 * Copies small trees with copy_dir_recursive inside a temporary folder and compares the results
 * through tree(), which maps relative paths to file contents and marks a folder as "/". The cases
 * cover what a copy keeps, how it merges into an existing target, and what it must not follow,
 * write through or copy into: links, FIFOs and the source itself. Failing copies run inside
 * error_of, which gives back the error text for comparison, or "no error" when the copy went
 * through.
 */
#include "files/copy_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/error.hpp"
#include "files_test_support.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;
using namespace test;

// googletest builds a new fixture object for each test, so each one starts with a folder of its
// own.
class CopyDirTest : public testing::Test {
 protected:
  fs::path root() const { return tmp_.path(); }
  test::TempDir tmp_;
};

TEST_F(CopyDirTest, NestedTreeIsCopiedWithModificationTimes) {
  const fs::path from = root() / "from";
  write_file(from / "a.txt", "alpha");
  write_file(from / "sub" / "b.txt", "beta");
  write_file(from / "sub" / "deep" / "c.bin", std::string("\0\x01\xff", 3));
  fs::create_directories(from / "empty");
  fs::permissions(from / "sub" / "b.txt", fs::perms(0755));
  // A time with a fraction of a second, so truncation would show.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400) +
                    std::chrono::nanoseconds(123'456'789);
  // Set after all the writes, since writing to a file would move its time forward again.
  for (const char* f : {"a.txt", "sub/b.txt", "sub/deep/c.bin"}) fs::last_write_time(from / f, when);

  const fs::path to = root() / "made" / "on" / "the" / "way";
  copy_dir_recursive(from, to);
  // The empty folder counts too, because folders have keys of their own in the map.
  EXPECT_EQ(tree(to), tree(from));
  for (const char* f : {"a.txt", "sub/b.txt", "sub/deep/c.bin"}) {
    EXPECT_EQ(fs::last_write_time(to / f), when) << f;
  }
  EXPECT_EQ(fs::status(to / "sub" / "b.txt").permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(CopyDirTest, CopyOntoAnExistingTreeMerges) {
  write_file(root() / "from" / "same.txt", "new");
  write_file(root() / "from" / "sub" / "x.txt", "x");
  // Longer than the new content, so a copy that did not cut the old file short would leave a tail.
  write_file(root() / "to" / "same.txt", "the old, longer content");
  write_file(root() / "to" / "keep.txt", "kept");
  write_file(root() / "to" / "sub" / "y.txt", "y");
  copy_dir_recursive(root() / "from", root() / "to");
  EXPECT_EQ(tree(root() / "to"), (std::map<std::string, std::string>{
                                     {"same.txt", "new"},
                                     {"keep.txt", "kept"},
                                     {"sub", "/"},
                                     {"sub/x.txt", "x"},
                                     {"sub/y.txt", "y"},
                                 }));
}

TEST_F(CopyDirTest, LinksAreNeitherFollowedNorCopied) {
  const fs::path outside = root() / "outside";
  write_file(outside / "secret.txt", "secret");
  const fs::path from = root() / "from";
  write_file(from / "real.txt", "r");
  fs::create_symlink(outside / "secret.txt", from / "file-link.txt");
  fs::create_symlink(outside, from / "dir-link");
  fs::create_symlink(root() / "nowhere", from / "dangling");

  copy_dir_recursive(from, root() / "to");
  EXPECT_EQ(tree(root() / "to"), (std::map<std::string, std::string>{{"real.txt", "r"}}));
}

TEST_F(CopyDirTest, FifosAreTriedOrSkippedAsAsked) {
  const fs::path from = root() / "from";
  write_file(from / "sub" / "a.txt", "a");
  ASSERT_EQ(::mkfifo((from / "sub" / "pipe").c_str(), 0600), 0);

  copy_dir_recursive(from, root() / "skipped", SpecialFiles::skip);
  // The FIFO alone is left out; its folder and the file beside it still arrive.
  EXPECT_EQ(tree(root() / "skipped"), (std::map<std::string, std::string>{{"sub", "/"}, {"sub/a.txt", "a"}}));

  // Tried like a file: refused without blocking on the FIFO.
  EXPECT_EQ(error_of([&] { copy_dir_recursive(from, root() / "tried"); }),
            "copy " + (from / "sub" / "pipe").string() + ": not a regular file");
}

TEST_F(CopyDirTest, NothingIsWrittenThroughALinkInTheTarget) {
  const fs::path outside = root() / "outside";
  write_file(outside / "f.txt", "outside");
  write_file(root() / "from" / "sub" / "f.txt", "inside");
  write_file(root() / "from" / "g.txt", "g");
  fs::create_directories(root() / "to");
  // The target has a link in place of a folder and, next, one in place of a file. Following the
  // first would put "inside" into outside/f.txt, following the second would put "g" there.
  fs::create_symlink(outside, root() / "to" / "sub");
  fs::create_symlink(outside / "f.txt", root() / "to" / "g.txt");

  EXPECT_NE(error_of([&] { copy_dir_recursive(root() / "from", root() / "to"); }), "no error");
  EXPECT_EQ(read_all(outside / "f.txt"), "outside");
}

TEST_F(CopyDirTest, CopyIntoItselfIsRefusedBeforeAnythingIsMade) {
  const fs::path from = root() / "tree";
  write_file(from / "a.txt", "a");
  fs::create_symlink(from, root() / "alias");
  // The same tree reached in different ways: itself, a folder below it, through a ".." step,
  // through a link, and with a slash at the end. Comparing path strings alone would miss the
  // alias, whose text does not start with the source's.
  const fs::path targets[] = {from, from / "copy", from / "sub" / ".." / "copy2",
                              root() / "alias" / "copy", root() / "tree/"};
  for (const auto& to : targets) {
    SCOPED_TRACE(to.string());
    const std::string err = error_of([&] { copy_dir_recursive(from, to); });
    EXPECT_EQ(err, "cannot copy " + from.string() + " into itself (" + to.string() + ")");
    // Checked after each target, so a folder made before the refusal would show up as an extra
    // key.
    EXPECT_EQ(tree(from), (std::map<std::string, std::string>{{"a.txt", "a"}}));
  }
  // A sibling whose name merely starts the same is not inside.
  copy_dir_recursive(from, root() / "tree-copy");
  EXPECT_EQ(read_all(root() / "tree-copy" / "a.txt"), "a");
}

TEST_F(CopyDirTest, FailuresNameTheFileOrGiveTheSystemError) {
  write_file(root() / "from" / "sub" / "f.txt", "f");
  // A folder stands where the file must go, so the copy of that file fails, and the error names
  // the source path rather than the target's.
  fs::create_directories(root() / "to" / "sub" / "f.txt");
  EXPECT_EQ(error_of([&] { copy_dir_recursive(root() / "from", root() / "to"); }),
            "copy " + (root() / "from" / "sub" / "f.txt").string() + ": Is a directory");

  // A missing source fails on listing, after the target was made.
  EXPECT_EQ(error_of([&] { copy_dir_recursive(root() / "missing", root() / "made"); }),
            "No such file or directory");
  EXPECT_TRUE(fs::is_directory(root() / "made"));
}

}  // namespace
}  // namespace tw::files
