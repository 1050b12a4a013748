/*
 * Runs list_local_packs against a throwaway folder tree and compares the packs it reports, their
 * order and their fields. The fixture points USERPROFILE and APPDATA into that tree, so the search
 * meets what the tests put there. Packs come place by place and newest first within a place, which
 * is why the files get fixed modification times.
 */
#include "studio/local_packs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "studio/import.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;

const std::string kPackZip = test::ZipBuilder().add("assets/minecraft/textures/block/stone.png", "s").bytes();
const std::string kDeepZip = test::ZipBuilder().add("Top/assets/minecraft/textures/item/bow.png", "b").bytes();
const std::string kModelsZip = test::ZipBuilder().add("assets/minecraft/models/item/bow.json", "{}").bytes();

// dir is declared first because the later members are built from it, and so it is also destroyed
// last. The paths are only names here; a folder exists once a test writes into it.
struct LocalPacks : ::testing::Test {
  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path downloads = dir / "user" / "Downloads";
  fs::path official = dir / "appdata" / ".minecraft" / "resourcepacks";
  test::ScopedEnv profile{"USERPROFILE", (dir / "user").string()};
  test::ScopedEnv appdata{"APPDATA", (dir / "appdata").string()};

  // The time is set after the write, since writing would move it to now.
  void file(const fs::path& p, const std::string& bytes, std::int64_t mtime_ms) {
    test::write_file(p, bytes);
    test::set_mtime(p, mtime_ms);
  }

  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& p : list_local_packs(data)) out.push_back(p.place + ":" + p.name);
    return out;
  }
};

TEST_F(LocalPacks, WhatCountsAsAPack) {
  file(downloads / "Pack.ZIP", kDeepZip, 1'700'000'009'000);
  file(downloads / "pack.zip.zip", kPackZip, 1'700'000'008'000);
  file(downloads / "Tarnwick Styles.zip", kPackZip, 1'700'000'007'000);
  // Differs from the name above only in case, so the test needs a case-sensitive file system. Only
  // this one is expected back: the exact name Tarnwick Styles.zip is skipped.
  file(downloads / "tarnwick styles.zip", kPackZip, 1'700'000'006'000);
  file(downloads / "broken.zip", "not a zip", 1'700'000'005'000);
  file(downloads / "models.zip", kModelsZip, 1'700'000'004'000);
  file(downloads / "stone.jar", kPackZip, 1'700'000'004'000);
  test::write_file(downloads / "Folder Pack/assets/minecraft/pack.txt", "");
  // Set after the file inside is written, because adding an entry to a folder updates the folder's
  // own time.
  test::set_mtime(downloads / "Folder Pack", 1'700'000'003'000);
  test::write_file(downloads / "Not A Pack/assets/other.txt", "");
  test::set_mtime(downloads / "Not A Pack", 1'700'000'003'000);
  fs::create_directory_symlink(downloads / "Folder Pack", downloads / "linked");
  fs::create_symlink(downloads / "pack.zip.zip", downloads / "linked.zip");
  // Opening a FIFO for reading waits for a writer, so a search that opened this entry would hang.
  ASSERT_EQ(::mkfifo((downloads / "pipe.zip").c_str(), 0600), 0);
  file(downloads / "huge.zip", "", 1'700'000'001'000);
  fs::resize_file(downloads / "huge.zip", kSourcePackLimit + 1);

  // A lower-case .zip ending is dropped even when doubled, so pack.zip.zip gives pack, while
  // Pack.ZIP keeps its ending.
  const auto packs = list_local_packs(data);
  std::vector<std::string> names;
  for (const auto& p : packs) names.push_back(p.name);
  // The links carry the time they were made, so they come first.
  EXPECT_EQ(names, (std::vector<std::string>{"linked", "Pack.ZIP", "pack", "tarnwick styles", "Folder Pack"}));
  EXPECT_EQ(packs[1].path, (downloads / "Pack.ZIP").string());
  EXPECT_EQ(packs[1].place, "Downloads");
  EXPECT_EQ(packs[1].modified_ms, 1'700'000'009'000u);
  EXPECT_EQ(record::write_json(packs[1]), R"({"path":")" + (downloads / "Pack.ZIP").string() +
                                              R"(","name":"Pack.ZIP","place":"Downloads","modified_ms":1700000009000})");
}

TEST_F(LocalPacks, OnlyTheSixtyNewestEntriesOfAFolderAreLookedAt) {
  file(official / "old.zip", kPackZip, 1'600'000'000'000);
  // The pack and 59 notes make 60 entries, so the pack, the oldest, is just inside the limit.
  // Files that are no packs use up places too: note59 makes 61 and pushes it out.
  for (int i = 0; i < 59; ++i) file(official / ("note" + std::to_string(i) + ".txt"), "x", 1'700'000'000'000 + i);
  EXPECT_EQ(listed(), std::vector<std::string>{".minecraft:old"});
  file(official / "note59.txt", "x", 1'700'000'000'059);
  EXPECT_EQ(listed(), std::vector<std::string>{});
}

TEST_F(LocalPacks, PlacesInOrderAndTimesBefore1970) {
  file(downloads / "a.zip", kPackZip, 1'700'000'000'000);
  file(official / "b.zip", kPackZip, 1'700'000'000'000);
  file(data / "instances" / "pvp" / "resourcepacks" / "c.zip", kPackZip, 1'700'000'000'000);
  file(data / "instances" / "pvp" / "resourcepacks" / "ancient.zip", kPackZip, -5'000);
  file(data / "instances" / "pvp" / "resourcepacks" / "Tarnwick Styles.zip", kPackZip, 1'800'000'000'000);
  test::write_file(data / "instances" / "stray.txt", "");
  const auto packs = list_local_packs(data);
  ASSERT_EQ(packs.size(), 4u);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Downloads:a", ".minecraft:b", "pvp:c", "pvp:ancient"}));
  // The time of -5000 ms is reported as 0, and the pack still sorts last in its place.
  EXPECT_EQ(packs[3].modified_ms, 0u);
}

TEST_F(LocalPacks, WithoutUserProfileTheDownloadsFolderComesFromTheDesktop) {
  test::ScopedEnv no_profile{"USERPROFILE", std::nullopt};
  test::ScopedEnv xdg{"XDG_DOWNLOAD_DIR", (dir / "xdg").string()};
  test::ScopedEnv home{"HOME", (dir / "home").string()};
  file(dir / "xdg" / "x.zip", kPackZip, 1'700'000'000'000);
  file(dir / "home" / "Downloads" / "h.zip", kPackZip, 1'700'000'000'000);
  file(downloads / "u.zip", kPackZip, 1'700'000'000'000);
  EXPECT_EQ(listed(), std::vector<std::string>{"Downloads:x"});
  // An empty variable counts like an unset one, so the search falls through to Downloads under
  // HOME.
  test::ScopedEnv no_xdg{"XDG_DOWNLOAD_DIR", ""};
  EXPECT_EQ(listed(), std::vector<std::string>{"Downloads:h"});
  test::ScopedEnv empty_profile{"USERPROFILE", ""};
  EXPECT_EQ(listed(), std::vector<std::string>{"Downloads:h"});
}

TEST_F(LocalPacks, NothingToSearchIsNoError) {
  test::ScopedEnv no_appdata{"APPDATA", ""};
  // Neither the Downloads folder nor the data folder was created, and the result is an empty list
  // rather than an exception.
  EXPECT_TRUE(list_local_packs(data).empty());
}

}  // namespace
}  // namespace tw::studio
