#include "platform/trash.hpp"

#include <gtest/gtest.h>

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
  test::ScopedEnv xdg{"XDG_DATA_HOME", (home / "data").string()};
  fs::path trash = home / "data" / "Trash";
};

TEST_F(Trash, FolderMovesWithAnInfoFileNamingItsPath) {
  const fs::path folder = place / "my inst \xC3\xA9%";
  test::write_file(folder / "mods" / "a.jar", "jar");
  move_to_trash(folder);

  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(test::read_file(trash / "files" / "my inst \xC3\xA9%" / "mods" / "a.jar"), "jar");
  const std::string info = test::read_file(trash / "info" / "my inst \xC3\xA9%.trashinfo");
  const std::string path = (place.path() / "my%20inst%20%C3%A9%25").string();
  const std::string head = "[Trash Info]\nPath=" + path + "\nDeletionDate=";
  ASSERT_EQ(info.rfind(head, 0), 0u) << info;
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

}  // namespace
}  // namespace tw::platform
