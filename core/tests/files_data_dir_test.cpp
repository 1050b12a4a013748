/*
 * Checks how the data folder is found, how names become paths below it, and how a new instance
 * gets a folder of its own. Many rules are tables whose loop prints the input or a label when a
 * row fails. Three steps build on each other: data_dir picks a folder from the environment without
 * creating it, new_instance_id proposes a free name below such a folder, and reserve_instance_dir
 * claims a name by making its folder. Environment variables and the working directory belong to
 * the whole process, so changes to them are kept to a short scope.
 */
#include "files/data_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "files_test_support.hpp"
#include "support/small_disk.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;
using test::TempDir;

// nullopt leaves a variable unset, while an empty string sets it to nothing; the table needs both
// because the two must lead to the same answer.
struct DataDirCase {
  const char* label;
  std::optional<std::string> tarnwick_data, appdata, xdg_data_home, home;
  std::string expected;
};

TEST(FilesDataDir, ResolvesFromTheEnvironment) {
  // The first usable variable wins, in the order of the fields. The rows also fix what counts as
  // usable: a relative TARNWICK_DATA or APPDATA is kept, but a relative XDG_DATA_HOME is passed
  // over. So "xdg" with HOME "/home/u" gives "/home/u/.local/share/TarnwickClient", not
  // "xdg/TarnwickClient".
  const std::vector<DataDirCase> cases = {
      {"explicit absolute", "/srv/tw", "/appdata", "/xdg", "/home/u", "/srv/tw"},
      {"explicit relative, unchanged", "rel/data", "/appdata", "/xdg", "/home/u", "rel/data"},
      {"explicit empty counts as unset", "", "/appdata", "/xdg", "/home/u",
       "/appdata/TarnwickClient"},
      {"appdata over xdg", std::nullopt, "/appdata", "/xdg", "/home/u",
       "/appdata/TarnwickClient"},
      {"appdata relative kept", std::nullopt, "roaming", "/xdg", "/home/u",
       "roaming/TarnwickClient"},
      {"xdg when appdata unset", std::nullopt, std::nullopt, "/xdg", "/home/u",
       "/xdg/TarnwickClient"},
      {"xdg when appdata empty", std::nullopt, "", "/xdg", "/home/u", "/xdg/TarnwickClient"},
      {"relative xdg ignored", std::nullopt, std::nullopt, "xdg", "/home/u",
       "/home/u/.local/share/TarnwickClient"},
      {"empty xdg ignored", std::nullopt, std::nullopt, "", "/home/u",
       "/home/u/.local/share/TarnwickClient"},
      {"home when xdg unset", std::nullopt, std::nullopt, std::nullopt, "/home/u",
       "/home/u/.local/share/TarnwickClient"},
      {"working directory without home", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "./TarnwickClient"},
      {"working directory with empty home", std::nullopt, "", "", "", "./TarnwickClient"},
  };
  for (const auto& c : cases) {
    // All four variables are set or cleared for each row, so values from the machine running the
    // test cannot leak in.
    ScopedEnv tarnwick("TARNWICK_DATA", c.tarnwick_data);
    ScopedEnv appdata("APPDATA", c.appdata);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(data_dir().native(), c.expected) << c.label;
  }
}

// The data folder is taken in one spelling whatever the setting's: absolute,
// no empty or "." step and no "/" at the end; ".." as the system walks it,
// through a link before it.
TEST(FilesDataDir, ThePlainDataFolder) {
  TempDir tmp;
  const std::string root = tmp.path().native();
  fs::create_directories(tmp / "real" / "inner");
  // The link points two levels down, so ".." after it leads to real and link/../data is real/data.
  // Dropping "link/.." as mere text would give the root's own data folder instead.
  fs::create_directory_symlink(tmp / "real" / "inner", tmp / "link");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {root + "/data", root + "/data"},
      {root + "/data/", root + "/data"},
      {root + "/data//", root + "/data"},
      {root + "/data/./", root + "/data"},
      {root + "/data/.", root + "/data"},
      {root + "//data", root + "/data"},
      {root + "/./data", root + "/data"},
      {root + "/x/../data", root + "/data"},
      {root + "/link/../data", root + "/real/data"},
      {"/", "/"},
  };
  // native() compares the spelling: as paths, "a//b" and "a/b" are equal, so the row with a
  // doubled slash would prove nothing.
  for (const auto& [given, plain] : cases) EXPECT_EQ(plain_data_dir(given).native(), plain) << given;
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  const fs::path relative = plain_data_dir("rel/data/");
  fs::current_path(before);
  EXPECT_EQ(relative.native(), root + "/rel/data");
}

TEST(FilesDataDir, ResolvingCreatesNothing) {
  TempDir tmp;
  ScopedEnv tarnwick("TARNWICK_DATA", std::nullopt);
  ScopedEnv appdata("APPDATA", tmp.path().string());
  EXPECT_EQ(data_dir(), tmp.path() / "TarnwickClient");
  EXPECT_FALSE(fs::exists(tmp.path() / "TarnwickClient"));
}

TEST(FilesDataDir, SharedFolders) {
  const fs::path d = "/data";
  EXPECT_EQ(instances_dir(d), "/data/instances");
  EXPECT_EQ(versions_dir(d), "/data/versions");
  EXPECT_EQ(libraries_dir(d), "/data/libraries");
  EXPECT_EQ(assets_dir(d), "/data/assets");
  EXPECT_EQ(runtimes_dir(d), "/data/runtimes");
  EXPECT_EQ(synced_dir(d), "/data/synced");
  EXPECT_EQ(skins_dir(d), "/data/skins");
  EXPECT_EQ(cache_dir(d), "/data/cache");
}

struct IdCase {
  std::string id;
  bool safe;
};

TEST(FilesDataDir, InstanceDirConfinesIds) {
  // The last rows walk the edge of the C1 control characters: in UTF-8, U+0080 to U+009F are the
  // bytes c2 80 to c2 9f, so c2 a0 is the first one allowed again. The literal ending in 9f is
  // split before the "b" because a hex escape would otherwise take that letter as another digit.
  const std::vector<IdCase> cases = {
      {"my-pack", true},
      {"...", true},
      {"Über Pack", true},
      {".hidden", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:", false},
      {"/", false},
      {"../x", false},
      {std::string("..\0x", 4), false},
      {std::string("a\0", 2), false},
      {"a\nb", false},
      {"\t", false},
      {"a\x1f", false},
      {"a\x7f", false},
      {"a\xc2\x80", false},   // U+0080
      {"a\xc2\x9f" "b", false},  // U+009F
      {"a\xc2\xa0", true},    // U+00A0 is not a control character
  };
  const fs::path d = "/data";
  for (const auto& c : cases) {
    EXPECT_EQ(is_safe_id(c.id), c.safe) << testing::PrintToString(c.id);
    // An unsafe id still gets a path, one fixed name inside instances, so a caller that did not
    // check the id stays within that folder. Plain joining would turn "../x" into
    // /data/instances/../x, and "/" into the root of the file system.
    const fs::path expected =
        c.safe ? fs::path("/data/instances") / c.id : fs::path("/data/instances/.not-an-instance");
    EXPECT_EQ(instance_dir(d, c.id), expected) << testing::PrintToString(c.id);
  }
}

TEST(FilesDataDir, OnePlainComponentRuleRefusesWithTheCallersText) {
  EXPECT_NO_THROW(check_plain_component("World One", "unused"));
  for (const std::string bad : {"", ".", "..", "a/b", "a\\b", "a:b", "a\nb", "a\x7f", "a\xc2\x85"}) {
    EXPECT_FALSE(is_plain_component(bad)) << testing::PrintToString(bad);
    try {
      check_plain_component(bad, "Pick a world.");
      ADD_FAILURE() << testing::PrintToString(bad);
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "Pick a world.");
    }
  }
}

// Names the game or another program made: C1 characters are ordinary UTF-8
// there; everything else the launcher's own names refuse stays refused.
TEST(FilesDataDir, FileNamesOfOtherProgramsPassC1Characters) {
  const std::vector<IdCase> cases = {
      {"a\xc2\x85.jar", true},  // U+0085
      {"a\xc2\x80", true},
      {"\xc2\x9f", true},
      {"Über.jar", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\x7f", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_file_name(c.id), c.safe) << testing::PrintToString(c.id);
    // An accepted name containing the byte c2 must be one that the stricter rule refuses, which
    // pins the difference between the two rules. "Über.jar" is exempt from this, as its first
    // letter starts with c3.
    EXPECT_FALSE(c.safe && c.id.find('\xc2') != std::string::npos && is_plain_component(c.id))
        << testing::PrintToString(c.id);
  }
}

struct NewIdCase {
  std::string display_name;
  std::vector<std::string> present;  // folders (or "file:" files) already in instances
  std::string expected;
};

TEST(FilesDataDir, NewInstanceId) {
  // ASCII letters are lowered, digits stay, a run of other characters becomes one dash, and dashes
  // at the ends go, so "  --Über  Pack!!" gives "ber-pack". When nothing is left the name is
  // "instance". A taken name gets the lowest free number from 2 on: with my-pack and my-pack-3
  // present the answer is my-pack-2.
  const std::vector<NewIdCase> cases = {
      {"My Pack", {}, "my-pack"},
      {"  --Über  Pack!!", {}, "ber-pack"},
      {"", {}, "instance"},
      {"!!!", {}, "instance"},
      {"日本語のパック", {}, "instance"},
      {"Pack 1.20.1", {}, "pack-1-20-1"},
      {"A\xff" "B", {}, "a-b"},  // invalid UTF-8 is "another character" too
      {"My Pack", {"my-pack", "my-pack-2"}, "my-pack-3"},
      {"My Pack", {"my-pack", "my-pack-3"}, "my-pack-2"},
      {"My Pack", {"my-pack-2"}, "my-pack"},
      {"", {"file:instance"}, "instance-2"},
      {"x", {"x", "x-2", "x-3", "x-4", "x-5", "x-6", "x-7", "x-8", "x-9"}, "x-10"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path instances = tmp.path() / "instances";
    fs::create_directories(instances);
    for (const auto& p : c.present) {
      if (p.rfind("file:", 0) == 0) {
        std::ofstream(instances / p.substr(5)) << "x";
      } else {
        fs::create_directory(instances / p);
      }
    }
    EXPECT_EQ(new_instance_id(tmp.path(), c.display_name), c.expected)
        << testing::PrintToString(c.display_name);
  }
}

TEST(FilesDataDir, NewInstanceIdFollowsLinks) {
  TempDir tmp;
  const fs::path instances = tmp.path() / "instances";
  fs::create_directories(instances / "target");
  fs::create_directory_symlink(instances / "target", instances / "live");
  fs::create_directory_symlink(instances / "gone", instances / "dangling");
  EXPECT_EQ(new_instance_id(tmp.path(), "Live"), "live-2");
  // A dangling link reports no metadata, so its name counts as free.
  EXPECT_EQ(new_instance_id(tmp.path(), "Dangling"), "dangling");
  // No instances folder at all: everything is free.
  TempDir empty;
  EXPECT_EQ(new_instance_id(empty.path(), "My Pack"), "my-pack");
}

TEST(FilesDataDir, ReserveCreatesTheFolderAndSkipsTakenNames) {
  TempDir tmp;
  const fs::path data = tmp.path() / "new" / "data";  // nothing exists yet
  EXPECT_EQ(reserve_instance_dir(data, "My Pack"), "my-pack");
  EXPECT_TRUE(fs::is_directory(data / "instances" / "my-pack"));
  EXPECT_EQ(reserve_instance_dir(data, "My Pack"), "my-pack-2");
  EXPECT_TRUE(fs::is_directory(data / "instances" / "my-pack-2"));

  // Anything with the name blocks it, a dangling link too (mkdir would fail).
  std::ofstream(data / "instances" / "instance") << "x";
  fs::create_directory_symlink(data / "nowhere", data / "instances" / "instance-2");
  // The file holds "instance" and the dangling link holds "instance-2", so the third name is used.
  // This differs from new_instance_id, which counts the name of a dangling link as free.
  EXPECT_EQ(reserve_instance_dir(data, ""), "instance-3");
  EXPECT_TRUE(fs::is_directory(data / "instances" / "instance-3"));
}

TEST(FilesDataDir, ReserveHandsOutEachIdOnce) {
  TempDir tmp;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(reserve_instance_dir(tmp.path(), "Same"));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  // With 8 threads making 10 calls each, an id handed out twice would leave fewer than 80 in the
  // set. The bare name comes first and numbers start at 2, so the eightieth id is same-80.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kPerThread});
  EXPECT_TRUE(all.count("same"));
  EXPECT_TRUE(all.count("same-80"));
}

TEST(FilesDataDir, ReserveReportsAFolderThatCannotBeMade) {
  TempDir tmp;
  std::ofstream(tmp.path() / "data") << "not a folder";
  try {
    reserve_instance_dir(tmp.path() / "data", "x");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "create " + (tmp.path() / "data" / "instances").string());
    EXPECT_EQ(e.kind(), ErrorKind::io);
  }
}

// A full disk names the instance folder being made, not the hidden mark
// inside it, and leaves no folder behind.
TEST(FilesDataDir, ReserveOnAFullDiskNamesTheFolder) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  // Mounted where the instances folder belongs, so only that folder runs out of space and the rest
  // of the temporary folder does not.
  tw::test::SmallDisk disk(64 * 1024, instances_dir(data));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  {
    // Writes blocks until one fails. The inner scope closes the stream before the reserve call,
    // while the file itself stays and keeps the space used.
    std::ofstream fill(disk / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  try {
    reserve_instance_dir(data, "x");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "create " + (instances_dir(data) / "x").string() + ": No space left on device");
  }
  EXPECT_FALSE(fs::exists(instances_dir(data) / "x"));
}

}  // namespace
}  // namespace tw::files
