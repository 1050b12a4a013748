/*
 * Builds small folder trees in a temporary directory and checks how a game folder is scanned,
 * accepted and copied. Scanning turns a folder into an ImportInspection of counts, flags and
 * notes, which has_content then judges, and inspect_game_folder joins that scan with the versions
 * read from the logs and refuses a folder it cannot use. The two copy functions return the number
 * of files written and add what they left out to an ImportResult the caller owns. Directory
 * listing order is not fixed, so the tests sort skipped entries before comparing when more than
 * one is expected.
 */
#include "importers/game_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "importers/login_data.hpp"
#include "record/record.hpp"
#include "support/fixtures.hpp"
#include "support/errors.hpp"

namespace tw::importers {
namespace {

namespace fs = std::filesystem;

using test::error_of;

// Each folder has its own rule, and the expected JSON pins them together. All three entries of
// resourcepacks count, the text file too, while only two of the three in shaderpacks do. The
// worlds are A and b, sorted although b was written first; saves/c has region data but no
// level.dat, so it is no world.
TEST(ScanGameFolder, CountsEachFolderByItsRule) {
  test::TempDir dir;
  const fs::path g = dir.path();
  for (const char* f : {"mods/a.jar", "mods/b.jar.disabled", "mods/c.JAR", "mods/d.zip", "resourcepacks/pack/x",
                        "resourcepacks/b.zip", "resourcepacks/c.txt", "shaderpacks/s.zip", "shaderpacks/s.zip.txt",
                        "shaderpacks/a", "saves/b/level.dat", "saves/A/level.dat", "saves/c/region/r.mca",
                        "schematics/a.litematic", "schematics/deep/er/b.nbt", "servers.dat", "config/x.json"})
    test::write_file(g / f, "x");
  fs::create_directories(g / "schematics" / "empty");
  fs::create_directory_symlink(g / "schematics", g / "schematics" / "loop");  // a cycle ends
  fs::create_directory(g / "options.txt");  // a folder is not the options file

  // The versions and the notes come from the caller and pass through unchanged: the missing loader
  // becomes null in the JSON and both notes keep their order.
  const ImportInspection s = scan_game_folder("Prism", "Name", g, "1.20.1", std::nullopt, {"n1", "n2"});
  EXPECT_EQ(record::write_json(s),
            R"({"launcher":"Prism","kind":"folder","name":"Name","path":")" + g.string() +
                R"(","minecraft":"1.20.1","loader":null,"mods":2,"resourcepacks":3,"shaderpacks":2,)"
                R"("worlds":["A","b"],"has_options":false,"has_servers":true,"has_config":true,"schematics":3,)"
                R"("notes":["n1","n2"]})");
  EXPECT_TRUE(has_content(s));
  // A count the caller gives stands in for the mods folder's.
  EXPECT_EQ(scan_game_folder("Lunar", "Name", g, {}, {}, {}, 0).mods, 0u);
  // Zero above is a given count too, not a sign for "count it yourself": without the last argument
  // this same folder yields 2.
  EXPECT_EQ(scan_game_folder("Lunar", "Name", g, {}, {}, {}, 7).mods, 7u);
}

// An options.txt alone makes a folder worth importing. A server list, a config folder and
// schematics do not, even all three together. A missing folder gives an inspection without content
// instead of an error.
TEST(ScanGameFolder, WhatCountsAsContent) {
  test::TempDir dir;
  test::write_file(dir / "only-options" / "options.txt", "o");
  EXPECT_TRUE(has_content(scan_game_folder("F", "n", dir / "only-options", {}, {}, {})));
  test::write_file(dir / "none" / "servers.dat", "s");
  test::write_file(dir / "none" / "config" / "a", "c");
  test::write_file(dir / "none" / "schematics" / "a", "c");
  EXPECT_FALSE(has_content(scan_game_folder("F", "n", dir / "none", {}, {}, {})));
  EXPECT_FALSE(has_content(scan_game_folder("F", "n", dir / "missing", {}, {}, {})));
}

// The first loading line decides and ends the search. The Minecraft version is the word after
// "Loading Minecraft", and the loader is the trimmed text after "Fabric Loader", up to a second
// such marker: "Fabric Loader  a b Fabric Loader c" gives "a b". No marker gives no loader, while
// a marker with nothing behind it gives an empty one. A latest.log that is not UTF-8 is passed
// over for fabricloader.log.
TEST(DetectVersionsFromLogs, ReadsTheFirstLoadingLine) {
  struct Case {
    std::string latest;
    std::string fabricloader;
    std::optional<LogVersions> expected;
  };
  const std::string filler = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "line\n";
    return s;
  }();
  const Case cases[] = {
      {"x\r\n[main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\r\n", "",
       LogVersions{"1.20.1", "0.15.11"}},
      {"Loading Minecraft 1.21\n", "", LogVersions{"1.21", std::nullopt}},
      {"Loading Minecraft 1.21 with Fabric Loader \n", "", LogVersions{"1.21", ""}},
      {"Loading Minecraft 1.21 Fabric Loader  a b Fabric Loader c\n", "", LogVersions{"1.21", "a b"}},
      {"Loading Minecraft    \n", "Loading Minecraft 1.19\n", std::nullopt},  // no word: stop
      {filler + "Loading Minecraft 1.18\n", "Loading Minecraft 1.19\n", LogVersions{"1.19", std::nullopt}},
      {"\xff Loading Minecraft 1.18\n", "Loading Minecraft 1.17\n", LogVersions{"1.17", std::nullopt}},
      {"nothing here\n", "", std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "logs" / "latest.log", c.latest);
    // An empty text in the table means the file is not there at all, rather than there and empty.
    if (!c.fabricloader.empty()) test::write_file(dir / "fabricloader.log", c.fabricloader);
    EXPECT_EQ(detect_versions_from_logs(dir.path()), c.expected) << c.latest;
  }
  // With neither of the other two logs present, logs/debug.log is the one that answers.
  test::TempDir debug;
  test::write_file(debug / "logs" / "debug.log", "Loading Minecraft 1.16.5\n");
  EXPECT_EQ(detect_versions_from_logs(debug.path()), (LogVersions{"1.16.5", std::nullopt}));
}

TEST(InspectGameFolder, PicksAFolderWithContent) {
  test::TempDir dir;
  test::write_file(dir / "file.txt", "x");
  EXPECT_EQ(error_of([&] { inspect_game_folder((dir / "file.txt").string()); }), "Pick a folder.");
  EXPECT_EQ(error_of([&] { inspect_game_folder((dir / "missing").string()); }), "Pick a folder.");
  fs::create_directories(dir / "real");
  test::write_file(dir / "real" / "options.txt", "o");
  // The explicit length of 9 keeps the NUL byte in the string. Cut at that byte, the path would
  // name "real", which has an options.txt and would be accepted, so the refusal shows that the
  // whole string is judged.
  EXPECT_EQ(error_of([&] { inspect_game_folder((dir / "real").string() + std::string("\0/ignored", 9)); }),
            "Pick a folder.");
  fs::create_directories(dir / "empty");
  EXPECT_EQ(error_of([&] { inspect_game_folder((dir / "empty").string()); }),
            "No mods, packs, worlds or options.txt in this folder. Pick the launcher's game folder (the one with mods "
            "and saves inside).");
  test::write_file(dir / "jars" / "sodium.jar", "j");
  test::write_file(dir / "jars" / "off.jar.disabled", "j");
  // The trailing slash matters: the last component of such a path is empty in std::filesystem, yet
  // the name must still come out as "jars".
  const ImportInspection jars = inspect_game_folder((dir / "jars").string() + "/");
  EXPECT_EQ(jars.launcher, "Folder");
  EXPECT_EQ(jars.name, "jars");
  // Only sodium.jar counts; the switched-off jar beside it does not.
  EXPECT_EQ(jars.mods, 1u);

  test::write_file(dir / "game" / "options.txt", "o");
  // The inspection takes both versions from this line, as nothing else in the folder names them.
  test::write_file(dir / "game" / "logs" / "latest.log", "Loading Minecraft 1.20.1 with Fabric Loader 0.16.0\n");
  const ImportInspection game = inspect_game_folder((dir / "game").string());
  EXPECT_EQ(game.minecraft, std::optional<std::string>("1.20.1"));
  EXPECT_EQ(game.loader, std::optional<std::string>("0.16.0"));
  EXPECT_TRUE(game.has_options);
}

// Names are matched without regard to case and at every depth. A folder that matches is left out
// whole and reported once, so secrets/inner.txt has no entry of its own. The link is left out
// without a report.
TEST(CopySkippingLoginData, LeavesLoginDataAndLinksOut) {
  test::TempDir dir;
  const fs::path from = dir / "from";
  test::write_file(from / "options.txt", "o");
  test::write_file(from / "config" / "a.json", "a");
  test::write_file(from / "config" / "Online.json", "token");
  test::write_file(from / "secrets" / "inner.txt", "s");
  test::write_file(from / "World" / "session.lock", "l");
  test::write_file(from / "World" / "level.dat", "l");
  test::write_file(dir / "outside.txt", "o");
  fs::create_symlink(dir / "outside.txt", from / "link.txt");

  ImportResult result;
  // The three are options.txt, config/a.json and World/level.dat. The target's missing parent
  // folders are made on the way.
  EXPECT_EQ(copy_skipping_login_data(from, dir / "to" / "deep", result), 3u);
  EXPECT_EQ(test::read_file(dir / "to" / "deep" / "config" / "a.json"), "a");
  EXPECT_FALSE(fs::exists(dir / "to" / "deep" / "config" / "Online.json"));
  EXPECT_FALSE(fs::exists(dir / "to" / "deep" / "secrets"));
  EXPECT_FALSE(fs::exists(dir / "to" / "deep" / "World" / "session.lock"));
  // symlink_status looks at the entry itself, so a copied link would be noticed even if its target
  // were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "to" / "deep" / "link.txt")));
  std::sort(result.skipped.begin(), result.skipped.end());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Online.json", "Looks like login data; never copied"},
      {"secrets", "Looks like login data; never copied"},
      {"session.lock", "Looks like login data; never copied"}};
  EXPECT_EQ(result.skipped, want);
  // A skipped entry is a pair, and it is written as a two-element JSON array, not as an object.
  EXPECT_EQ(record::write_json(result.skipped.front()), R"(["Online.json","Looks like login data; never copied"])");
}

// A world's own files are copied whatever their names: a data pack's or a
// mod's data may well be called "tokens" or "session". Only the game's lock
// at the world's top stays behind, and links and special files as anywhere.
TEST(CopyWorld, CopiesEveryNameButTheGamesLock) {
  test::TempDir dir;
  const fs::path from = dir / "saves" / "W";
  test::write_file(from / "level.dat", "level");
  test::write_file(from / "session.lock", "lock");
  test::write_file(from / "data" / "tokens.dat", "tokens");
  test::write_file(from / "data" / "session.lock", "a mod's");
  test::write_file(from / "datapacks" / "account-rewards" / "pack.mcmeta", "{}");
  test::write_file(from / "region" / "r.0.0.mca", "region");
  test::write_file(dir / "outside.txt", "o");
  fs::create_symlink(dir / "outside.txt", from / "password.txt");
  // Opening a FIFO for reading blocks until a writer comes, so the copy has to tell the file's
  // type before it opens it.
  ASSERT_EQ(::mkfifo((from / "data" / "pipe").c_str(), 0600), 0);

  ImportResult result;
  const fs::path to = dir / "copy" / "saves" / "W";
  // The five are level.dat, the two files in data, pack.mcmeta and the region file; the lock at
  // the top is not counted.
  EXPECT_EQ(copy_world(from, to, result), 5u);
  EXPECT_EQ(test::read_file(to / "data" / "tokens.dat"), "tokens");
  EXPECT_EQ(test::read_file(to / "data" / "session.lock"), "a mod's");
  EXPECT_EQ(test::read_file(to / "datapacks" / "account-rewards" / "pack.mcmeta"), "{}");
  EXPECT_EQ(test::read_file(to / "region" / "r.0.0.mca"), "region");
  EXPECT_FALSE(fs::exists(to / "session.lock"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(to / "password.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(to / "data" / "pipe")));
  const std::vector<std::pair<std::string, std::string>> want = {{"pipe", "Not a regular file; not copied"}};
  // Only the pipe is reported here. The link is dropped silently and the lock is told as a note
  // instead.
  EXPECT_EQ(result.skipped, want);
  // The lock it left behind is said, once, under the world's name.
  const std::vector<std::string> notes = {
      "World \"W\" arrives without its session.lock, which only marks a world the game has open; the game makes a "
      "new one when it opens the world."};
  EXPECT_EQ(result.notes, notes);

  // A world without a lock (one the game closed long ago) gets no note.
  fs::remove(from / "session.lock");
  ImportResult unlocked;
  EXPECT_EQ(copy_world(from, dir / "again" / "saves" / "W", unlocked), 5u);
  EXPECT_EQ(unlocked.notes, std::vector<std::string>{});
}

// A file or folder named like the launcher's temporaries is never copied
// into an instance, a world's either: the next start's sweep would take it
// for one a killed run left.
TEST(CopySkippingLoginData, LeavesOutNamesOfTheLaunchersTemporaries) {
  test::TempDir dir;
  const fs::path from = dir / "from";
  test::write_file(from / ".p.zip.30002.part", "a pack's");
  test::write_file(from / "deep" / ".c.json.tw0123456789abcdef-0.part", "a mod's");
  test::write_file(from / ".d.7-1.part" / "inside.txt", "in a folder of that name");
  // Without the leading dot the name is not one of the launcher's, so this file has to be copied.
  test::write_file(from / "p.zip.30002.part", "near");
  test::write_file(from / "level.dat", "level");
  const std::string reason = "Named like an unfinished file of the launcher; not copied";
  const std::vector<std::pair<std::string, std::string>> want = {
      {".c.json.tw0123456789abcdef-0.part", reason}, {".d.7-1.part", reason}, {".p.zip.30002.part", reason}};
  // Both copy functions must apply this rule alike, although copy_world lets login-like names
  // through. Two files arrive each time: the near miss and level.dat. The folder .d.7-1.part is
  // reported once, without its inside.txt.
  for (const bool world : {false, true}) {
    ImportResult result;
    const fs::path to = dir / (world ? "world" : "to");
    EXPECT_EQ(world ? copy_world(from, to, result) : copy_skipping_login_data(from, to, result), 2u);
    std::sort(result.skipped.begin(), result.skipped.end());
    EXPECT_EQ(result.skipped, want);
    EXPECT_EQ(test::read_file(to / "p.zip.30002.part"), "near");
    EXPECT_EQ(test::read_file(to / "level.dat"), "level");
    EXPECT_FALSE(fs::exists(to / ".p.zip.30002.part"));
    EXPECT_FALSE(fs::exists(to / "deep" / ".c.json.tw0123456789abcdef-0.part"));
    EXPECT_FALSE(fs::exists(to / ".d.7-1.part"));
  }
}

TEST(CopySkippingLoginData, StopsAtTheFirstFailureAndNeverWritesThroughALink) {
  test::TempDir dir;
  test::write_file(dir / "from" / "config" / "a.json", "a");
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "to");
  fs::create_directory_symlink(dir / "outside", dir / "to" / "config");
  ImportResult result;
  EXPECT_EQ(error_of([&] { copy_skipping_login_data(dir / "from", dir / "to", result); }), "Not a directory");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  // A missing source is an error and not an empty copy, but it is met only after the target folder
  // has been made.
  EXPECT_EQ(error_of([&] { copy_skipping_login_data(dir / "missing", dir / "to2", result); }),
            "No such file or directory");
  EXPECT_TRUE(fs::is_directory(dir / "to2"));  // the target stays created
}

}  // namespace
}  // namespace tw::importers
