/*
 * Checks move_to_trash on real files: a test makes an item in one temporary folder, moves it, and
 * reads what arrived under "files" and "info". The fixture points XDG_DATA_HOME into another
 * temporary folder, so the home trash used here is not the user's own. The last test works across
 * two file systems, where the item lands in a trash folder outside the fixture, and therefore
 * cleans up after itself.
 */
#include "platform/trash.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <regex>
#include <string>

#include "base/error.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

struct Trash : ::testing::Test {
  test::TempDir home;
  test::TempDir place;
  // Must stay below home, whose path it uses, since members are built in order of declaration.
  // Neither "data" nor "Trash" is created here; the move has to make them.
  test::ScopedEnv xdg{"XDG_DATA_HOME", (home / "data").string()};
  fs::path trash = home / "data" / "Trash";
};

TEST_F(Trash, FolderMovesWithAnInfoFileNamingItsPath) {
  // A space, a two-byte UTF-8 letter and a percent sign: under "files" the name stays as it is,
  // while Path in the info file has them as %20, %C3%A9 and %25.
  const fs::path folder = place / "my inst \xC3\xA9%";
  test::write_file(folder / "mods" / "a.jar", "jar");
  move_to_trash(folder);

  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(test::read_file(trash / "files" / "my inst \xC3\xA9%" / "mods" / "a.jar"), "jar");
  const std::string info = test::read_file(trash / "info" / "my inst \xC3\xA9%.trashinfo");
  const std::string path = (place.path() / "my%20inst%20%C3%A9%25").string();
  const std::string head = "[Trash Info]\nPath=" + path + "\nDeletionDate=";
  // rfind from position 0 can match only at the very start, so this means "info begins with head";
  // the substr below relies on it.
  ASSERT_EQ(info.rfind(head, 0), 0u) << info;
  // regex_match has to cover the whole rest, so nothing may follow the date line.
  EXPECT_TRUE(std::regex_match(info.substr(head.size()), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Trash, SameNamesGetTheirOwnEntries) {
  for (const char* text : {"first", "second", "third"}) {
    test::write_file(place / "inst" / "note.txt", text);
    move_to_trash(place / "inst");
  }
  EXPECT_EQ(test::read_file(trash / "files" / "inst" / "note.txt"), "first");
  EXPECT_EQ(test::read_file(trash / "files" / "inst.2" / "note.txt"), "second");
  EXPECT_EQ(test::read_file(trash / "files" / "inst.3" / "note.txt"), "third");
  for (const char* name : {"inst", "inst.2", "inst.3"})
    EXPECT_TRUE(fs::is_regular_file(trash / "info" / (std::string(name) + ".trashinfo"))) << name;

  // An item left in `files` without its info file keeps its name too.
  fs::remove(trash / "info" / "inst.3.trashinfo");
  // The name inst.3 is now free in "info" but taken in "files". Looking at "info" alone would
  // collide with the third item, so the fourth has to go on to inst.4.
  test::write_file(place / "inst" / "note.txt", "fourth");
  move_to_trash(place / "inst");
  EXPECT_EQ(test::read_file(trash / "files" / "inst.3" / "note.txt"), "third");
  EXPECT_EQ(test::read_file(trash / "files" / "inst.4" / "note.txt"), "fourth");
}

TEST_F(Trash, LinkIsMovedNotFollowed) {
  test::write_file(place / "target" / "keep.txt", "kept");
  fs::create_directory_symlink(place / "target", place / "link");
  move_to_trash(place / "link");
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));
  EXPECT_EQ(test::read_file(place / "target" / "keep.txt"), "kept");
}

TEST_F(Trash, MissingItemFailsAndLeavesNoInfo) {
  try {
    move_to_trash(place / "gone");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "No such file or directory");
  }
  EXPECT_FALSE(fs::exists(trash / "info" / "gone.trashinfo"));
}

// An instance reached through a link onto another file system goes to that
// file system's own trash, found from where the folder really is.
TEST_F(Trash, ThroughALinkOntoAnotherFileSystemUsesThatFileSystemsTrash) {
  const fs::path other_fs = "/dev/shm";
  struct stat here {}, there {};
  // Equal device numbers mean one file system, where this test would prove nothing.
  if (::stat(place.path().c_str(), &here) != 0 || ::stat(other_fs.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev || ::access(other_fs.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at " << other_fs;
  std::string pattern = (other_fs / "tw-trash-XXXXXX").string();
  // mkdtemp writes the real name over the X characters, so far may be taken from pattern only
  // after this call.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path far = pattern;
  // Runs on every way out of the test, a failed ASSERT included; the error_code overload keeps a
  // failed removal from throwing in the destructor.
  struct RemoveAfter {
    fs::path p;
    ~RemoveAfter() {
      std::error_code ignored;
      fs::remove_all(p, ignored);
    }
  } remove_far{far};
  const fs::path top_trash = other_fs / (".Trash-" + std::to_string(::getuid()));
  // Remembered so that the cleanup deletes the whole trash folder only when it was not there
  // before.
  const bool had_top_trash = fs::exists(top_trash);
  fs::create_directory_symlink(far, place / "far");
  const std::string far_name = far.filename().string();
  // The random folder name makes both entries unique in a trash that may already hold other items,
  // so no number is added to them.
  const std::string direct = "direct-" + far_name, below = "below-" + far_name;

  // The link as the item's own folder, and as a folder further up.
  test::write_file(far / direct / "note.txt", "direct");
  test::write_file(far / "instances" / below / "note.txt", "below");
  move_to_trash(place / "far" / direct);
  move_to_trash(place / "far" / "instances" / below);

  EXPECT_EQ(test::read_file(top_trash / "files" / direct / "note.txt"), "direct");
  EXPECT_EQ(test::read_file(top_trash / "files" / below / "note.txt"), "below");
  // Path is relative to the top of the file system and follows the real folder, not the link
  // called "far".
  EXPECT_EQ(test::read_file(top_trash / "info" / (direct + ".trashinfo"))
                .rfind("[Trash Info]\nPath=" + far_name + "/" + direct + "\nDeletionDate=", 0),
            0u);
  EXPECT_EQ(test::read_file(top_trash / "info" / (below + ".trashinfo"))
                .rfind("[Trash Info]\nPath=" + far_name + "/instances/" + below + "\nDeletionDate=", 0),
            0u);
  EXPECT_FALSE(fs::exists(far / "instances" / (".Trash-" + std::to_string(::getuid()))));

  std::error_code ignored;
  for (const std::string& name : {direct, below}) {
    fs::remove_all(top_trash / "files" / name, ignored);
    fs::remove(top_trash / "info" / (name + ".trashinfo"), ignored);
  }
  if (!had_top_trash) fs::remove_all(top_trash, ignored);
}

}  // namespace
}  // namespace tw::platform
