/*
 * Covers what a user sees of an instance's folders: the files in one folder, a summary of all
 * eight, and moving an item to the trash. Folder names are checked against a fixed set and file
 * names must be a single plain component before any path is used. Listing and summary treat links
 * as plain entries and do not follow them. The tests set sizes and times on temporary files so
 * that order, counts and bytes can be compared exactly.
 */
#include "content/folder_views.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<FileEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

TEST(ModsFolderViews, OnlyTheEightFoldersAndPlainNames) {
  test::TempDir dir;
  // Matching is exact and on the whole name, so a different case or a path that starts with a
  // valid folder is refused.
  for (const char* bad : {"Mods", "options", "", "..", "mods/..", "saves/x"})
    EXPECT_EQ(test::error_of([&] { list_folder_files(dir.path(), bad); }), std::string("unknown folder ") + bad);
  EXPECT_EQ(test::error_of([&] { instance_file_path(dir.path(), "saves", std::string("..")); }), "bad file name: ..");
  EXPECT_EQ(test::error_of([&] { instance_file_path(dir.path(), "saves", std::string("a/b")); }),
            "bad file name: a/b");
  // Without a file name the result is the folder itself, which need not exist.
  EXPECT_EQ(instance_file_path(dir.path(), "crash-reports", std::nullopt), dir / "crash-reports");
  // A folder that was never created lists as empty instead of failing.
  EXPECT_TRUE(list_folder_files(dir.path(), "screenshots").empty());
}

TEST(ModsFolderViews, FoldersFirstThenLowerCasedNames) {
  test::TempDir dir;
  const fs::path packs = dir / "resourcepacks";
  test::write_file(packs / "C.zip", "ccc", 2'000);
  // One second before 1970. The time is reported as 0, since the field is unsigned.
  test::write_file(packs / "b.zip", "bb", -1'000);
  test::write_file(packs / "zz" / "inner" / "f.png", "12345");
  // A link to a folder is not a folder here, so it sorts among the files, after zz.
  fs::create_symlink(packs / "zz", packs / "a-link");
  const auto rows = list_folder_files(dir.path(), "resourcepacks");
  EXPECT_EQ(names(rows), (std::vector<std::string>{"zz", "a-link", "b.zip", "C.zip"}));
  // A folder's size is the sum of what lies below it, here the five bytes of f.png. Its time is
  // not fixed by the test, so it is compared with itself.
  EXPECT_EQ(rows[0], (FileEntry{"zz", true, 5, rows[0].modified_ms}));
  EXPECT_FALSE(rows[1].is_dir);
  EXPECT_EQ(rows[2].modified_ms, 0u);
  EXPECT_EQ(rows[3], (FileEntry{"C.zip", false, 3, 2'000}));
}

TEST(ModsFolderViews, LauncherJarsAreNeitherListedNorCountedButWeighed) {
  test::TempDir dir;
  test::write_file(dir / "mods" / "tarnwick-client-1.21.4.jar", "1234");
  test::write_file(dir / "mods" / "tarnwick-bench.jar.disabled", "56");
  test::write_file(dir / "mods" / "sodium.jar", "789");
  test::write_file(dir / "saves" / "World" / "level.dat", "abcdef");
  fs::create_symlink(dir / "saves" / "World", dir / "saves" / "Linked");
  EXPECT_EQ(names(list_folder_files(dir.path(), "mods")), std::vector<std::string>{"sodium.jar"});
  const auto groups = summarize_folders(dir.path());
  ASSERT_EQ(groups.size(), 8u);
  // One jar is counted, but the bytes of all three are added: 4 + 2 + 3 = 9.
  EXPECT_EQ(groups[0], (FolderGroup{"mods", "Mods", 1, 9}));
  // The link counts as an entry and adds no bytes, so two worlds weigh just the six bytes of
  // level.dat.
  EXPECT_EQ(groups[3], (FolderGroup{"saves", "Worlds", 2, 6}));
  EXPECT_EQ(groups[5], (FolderGroup{"screenshots", "Screenshots", 0, 0}));
  std::vector<std::string> labels;
  for (const auto& g : groups) labels.push_back(g.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Mods", "Resource packs", "Shader packs", "Worlds", "Config",
                                              "Screenshots", "Logs", "Crash reports"}));
  EXPECT_EQ(folder_size(dir / "saves" / "Linked"), 0u);
}

TEST(ModsFolderViews, RecyclingMovesIntoTheTrashWithItsInfo) {
  test::TempDir dir;
  test::TempDir home;
  // Points the trash at a temporary folder, so the test does not touch the user's own.
  test::ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  test::write_file(dir / "saves" / "World" / "level.dat", "x");
  test::write_file(dir / "screenshots" / "a.png", "png");
  recycle_instance_file(dir.path(), "saves", "World");
  recycle_instance_file(dir.path(), "screenshots", "a.png");
  EXPECT_FALSE(fs::exists(dir / "saves" / "World"));
  EXPECT_TRUE(fs::exists(home / "Trash" / "files" / "World" / "level.dat"));
  EXPECT_EQ(test::read_file(home / "Trash" / "files" / "a.png"), "png");
  const std::string info = test::read_file(home / "Trash" / "info" / "a.png.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_EQ(test::error_of([&] { recycle_instance_file(dir.path(), "screenshots", "a.png"); }),
            "a.png is no longer there");
  // The folder name is checked before the file is looked for: World is already gone, yet the error
  // is about Saves.
  EXPECT_EQ(test::error_of([&] { recycle_instance_file(dir.path(), "Saves", "World"); }), "unknown folder Saves");
  EXPECT_EQ(test::error_of([&] { recycle_instance_file(dir.path(), "saves", "../saves"); }),
            "bad file name: ../saves");
}

}  // namespace
}  // namespace tw::content
