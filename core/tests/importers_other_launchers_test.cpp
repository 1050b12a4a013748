/*
 * Lays out the folders of other launchers inside a temporary directory, points the environment
 * variables at them and checks what find_other_launchers lists. Each source is found through
 * APPDATA, USERPROFILE or, where those are unset, the Linux home folders, and its own record files
 * give the name, the versions and the notes. The result is a list of ImportInspection in source
 * order, while the order within one source follows the directory listing, so tests with several
 * entries per source sort before comparing. The smaller helpers for Lunar's folders and for
 * versions in names are tested directly at the end.
 */
#include "importers/other_launchers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "record/record.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"

namespace tw::importers {
namespace {

namespace fs = std::filesystem;

// A PC with every source: APPDATA and USERPROFILE point into the fixture.
struct OtherLaunchers : ::testing::Test {
  test::TempDir dir;
  fs::path appdata = dir / "AppData";
  fs::path home = dir / "User";
  // Held as optionals so that building the folders changes no variable; a test that wants other
  // values skips point_at_fixture and sets its own.
  std::optional<test::ScopedEnv> appdata_env, home_env;

  void point_at_fixture() {
    appdata_env.emplace("APPDATA", appdata.string());
    home_env.emplace("USERPROFILE", home.string());
  }

  // Lays out entries that should be listed next to ones that should not. Prism's "bare",
  // CurseForge's "cf4" and Feather's "off" are the ones missing from kAllSix: no game folder, only
  // a config folder, and only a switched-off jar.
  void build_all_six() {
    // Modrinth App: an empty profile and one with logs, in both folders.
    fs::create_directories(appdata / "ModrinthApp" / "profiles" / "Empty");
    // Neither Modrinth App profile has any content, yet both are listed. This one's versions can
    // come only from its log.
    test::write_file(appdata / "com.modrinth.theseus" / "profiles" / "Old" / "logs" / "latest.log",
                     "[main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n");
    // Prism: a Fabric instance with a CR LF instance.cfg, a Forge one with an empty game folder,
    // one with neither game folder.
    const fs::path prism = appdata / "PrismLauncher" / "instances";
    // The line ends in CR LF; the expected name "Fabric Fun" shows that the CR does not become
    // part of it.
    test::write_file(prism / "fab" / "instance.cfg", "InstanceType=OneSix\r\nname=Fabric Fun\r\n");
    test::write_file(prism / "fab" / "mmc-pack.json",
                     R"({"components": [{"uid": "net.minecraft", "version": "1.20.4"},
                        {"uid": "net.fabricmc.fabric-loader", "version": "0.15.7"}]})");
    test::write_file(prism / "fab" / "minecraft" / "mods" / "a.jar", "j");
    // No net.minecraft component stands here, so the entry has no Minecraft version; the Forge
    // component brings the note about mods that do not run.
    test::write_file(prism / "forge" / "mmc-pack.json",
                     R"({"components": [{"uid": "net.minecraftforge", "version": "47.2.0"}]})");
    // An empty name is kept as it is and not replaced by the folder's, which is why the expected
    // row has "".
    test::write_file(prism / "forge" / "instance.cfg", "name=");
    fs::create_directories(prism / "forge" / ".minecraft");
    fs::create_directories(prism / "bare" / "other");
    // CurseForge: a Fabric instance, a Forge one, one without a manifest, one without content.
    const fs::path cf = home / "curseforge" / "minecraft" / "Instances";
    // The loader's version is the middle part of its name: fabric-0.15.11-1.20.1 gives 0.15.11.
    test::write_file(cf / "cf1" / "minecraftinstance.json",
                     R"({"name": "All the Fabric", "gameVersion": "1.20.1", "baseModLoader": {"name": "fabric-0.15.11-1.20.1"}})");
    test::write_file(cf / "cf1" / "options.txt", "o");
    // There is no name in this record, so the folder's own, cf2, is shown. The Forge loader yields
    // the note and no loader version.
    test::write_file(cf / "cf2" / "minecraftinstance.json", R"({"gameVersion": "1.20.1", "baseModLoader": {"name": "forge-47.2.0"}})");
    test::write_file(cf / "cf2" / "mods" / "f.jar", "j");
    // A CurseForge folder without its record is still listed when it has content, with the
    // folder's name and no versions.
    test::write_file(cf / "cf3" / "saves" / "W" / "level.dat", "l");
    fs::create_directories(cf / "cf4" / "config");
    // Lunar: a profile with its own options and version folders, one using the official folder.
    const fs::path lunar = home / ".lunarclient" / "profiles";
    // With options of its own the profile is its own game folder. Of its two version folders
    // fabric-1.21 is used, which gives version 1.21 and the count of 2; the jar for 1.20.1 is not
    // added.
    test::write_file(lunar / "own" / "options.txt", "o");
    test::write_file(lunar / "own" / "mods" / "fabric-1.20.1" / "a.jar", "j");
    test::write_file(lunar / "own" / "mods" / "fabric-1.21" / "b.jar", "j");
    test::write_file(lunar / "own" / "mods" / "fabric-1.21" / "c.jar", "j");
    // There is no version folder here, so 1.8.9 is read from the profile's name. The profile has
    // no options of its own, so has_options comes from the official folder written below, and a
    // second note says so.
    test::write_file(lunar / "1.8.9 PvP" / "mods" / "x.jar", "j");
    // Feather: one with jars, one with only switched-off jars.
    test::write_file(appdata / ".feather" / "user-mods" / "1.20.1-fabric" / "a.jar", "j");
    test::write_file(appdata / ".feather" / "user-mods" / "1.20.1-fabric" / "b.jar", "j");
    test::write_file(appdata / ".feather" / "user-mods" / "off" / "a.jar.disabled", "j");
    // The official folder, with only options.txt.
    test::write_file(appdata / ".minecraft" / "options.txt", "o");
  }
};

// Shared by the Prism and CurseForge rows and by the record tests below, which compare it word for
// word.
constexpr const char* kForgeNote =
    "This is a Forge or NeoForge instance; its mods do not run on Fabric and are skipped. Packs, worlds and settings "
    "still come across.";
constexpr const char* kLunarNote =
    "Lunar's built-in mods and Lunar's own settings belong to Lunar and cannot be moved. Your added Fabric mods, "
    "packs, configs, keybinds and schematics come across.";

// The sources of build_all_six, in their order, their paths below the
// fixture; every count and flag a row does not name is zero.
const ImportInspection kAllSix[] = {
    {.launcher = "Modrinth App", .name = "Empty", .path = "AppData/ModrinthApp/profiles/Empty"},
    {.launcher = "Modrinth App",
     .name = "Old",
     .path = "AppData/com.modrinth.theseus/profiles/Old",
     .minecraft = "1.20.1",
     .loader = "0.15.11"},
    {.launcher = "Prism",
     .name = "Fabric Fun",
     .path = "AppData/PrismLauncher/instances/fab/minecraft",
     .minecraft = "1.20.4",
     .loader = "0.15.7",
     .mods = 1},
    {.launcher = "Prism", .name = "", .path = "AppData/PrismLauncher/instances/forge/.minecraft", .notes = {kForgeNote}},
    {.launcher = "CurseForge",
     .name = "All the Fabric",
     .path = "User/curseforge/minecraft/Instances/cf1",
     .minecraft = "1.20.1",
     .loader = "0.15.11",
     .has_options = true},
    {.launcher = "CurseForge",
     .name = "cf2",
     .path = "User/curseforge/minecraft/Instances/cf2",
     .minecraft = "1.20.1",
     .mods = 1,
     .notes = {kForgeNote}},
    {.launcher = "CurseForge", .name = "cf3", .path = "User/curseforge/minecraft/Instances/cf3", .worlds = {"W"}},
    {.launcher = "Lunar",
     .name = "Lunar 1.8.9 PvP",
     .path = "User/.lunarclient/profiles/1.8.9 PvP",
     .minecraft = "1.8.9",
     .mods = 1,
     .has_options = true,
     .notes = {kLunarNote,
               "This profile uses your global .minecraft folder, so configs, resource packs, keybinds (options.txt) "
               "and schematics come from there."}},
    {.launcher = "Lunar",
     .name = "Lunar own",
     .path = "User/.lunarclient/profiles/own",
     .minecraft = "1.21",
     .mods = 2,
     .has_options = true,
     .notes = {kLunarNote}},
    {.launcher = "Feather",
     .name = "Feather 1.20.1-fabric",
     .path = "AppData/.feather/user-mods/1.20.1-fabric",
     .minecraft = "1.20.1",
     .loader = "fabric",
     .mods = 2,
     .notes = {"Feather's built-in mods and Feather's own settings cannot be moved. The mods you added come across; "
               "Feather uses the normal .minecraft folder for worlds and options."}},
    {.launcher = "Minecraft",
     .name = ".minecraft folder",
     .path = "AppData/.minecraft",
     .has_options = true,
     .notes = {"Shared by the official launcher, Lunar and Feather."}},
};

// Each expected path is written relative to the fixture and completed here, as the temporary
// folder's name is known only at run time.
TEST_F(OtherLaunchers, AllSixSourcesInTheirOrder) {
  build_all_six();
  point_at_fixture();
  auto list = find_other_launchers();
  // Within one source the folder's listing order holds; sort those runs for a stable golden.
  std::stable_sort(list.begin(), list.end(), [](const ImportInspection& a, const ImportInspection& b) {
    // The rank is the launcher's place in the array. A launcher not named there gets 6 and sorts
    // to the end, where the comparison shows it as an extra entry.
    auto rank = [](const std::string& l) {
      const char* order[] = {"Modrinth App", "Prism", "CurseForge", "Lunar", "Feather", "Minecraft"};
      for (int i = 0; i < 6; ++i)
        if (l == order[i]) return i;
      return 6;
    };
    if (rank(a.launcher) != rank(b.launcher)) return rank(a.launcher) < rank(b.launcher);
    // Two Modrinth App entries always compare as equal, so the stable sort leaves them as they
    // were found. That keeps the order of the two profile folders under test; sorting them by path
    // would hide it.
    return a.launcher == "Modrinth App" ? false : a.path < b.path;
  });
  std::vector<ImportInspection> expected(std::begin(kAllSix), std::end(kAllSix));
  for (auto& source : expected) source.path = (dir / source.path).string();
  // Compared as JSON, so a difference shows field by field.
  EXPECT_EQ(record::write_json(list, record::Style::pretty), record::write_json(expected, record::Style::pretty));
}

// An empty variable is not the same as an unset one: it switches its sources off and does not lead
// to the Linux home. Without APPDATA the Modrinth App, Prism, Feather and the official folder go,
// leaving three CurseForge instances and two Lunar profiles, which hang on USERPROFILE.
TEST_F(OtherLaunchers, EmptyVariablesSkipTheirSources) {
  build_all_six();
  test::ScopedEnv no_appdata("APPDATA", std::string());
  test::ScopedEnv user("USERPROFILE", home.string());
  std::vector<std::string> launchers;
  for (const auto& s : find_other_launchers()) launchers.push_back(s.launcher);
  std::sort(launchers.begin(), launchers.end());
  EXPECT_EQ(launchers, (std::vector<std::string>{"CurseForge", "CurseForge", "CurseForge", "Lunar", "Lunar"}));
  EXPECT_EQ(official_minecraft_dir(), std::nullopt);

  test::ScopedEnv no_home("USERPROFILE", std::string());
  EXPECT_TRUE(find_other_launchers().empty());
}

TEST_F(OtherLaunchers, UnsetVariablesUseTheLinuxHomes) {
  const fs::path linux_home = dir / "home";
  test::ScopedEnv no_appdata("APPDATA", std::nullopt);
  test::ScopedEnv no_user("USERPROFILE", std::nullopt);
  // This local hides the fixture's member of the same name, which stays empty here because
  // point_at_fixture is not called.
  test::ScopedEnv home_env("HOME", linux_home.string());
  test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  test::write_file(linux_home / ".minecraft" / "options.txt", "o");
  test::write_file(linux_home / ".local" / "share" / "PrismLauncher" / "instances" / "p" / "minecraft" / "options.txt",
                   "o");
  test::write_file(linux_home / ".lunarclient" / "profiles" / "l" / "options.txt", "o");
  EXPECT_EQ(official_minecraft_dir(), linux_home / ".minecraft");
  std::vector<std::string> seen;
  // No sorting is needed: each source has one entry, so the list shows the order of the sources
  // directly.
  for (const auto& s : find_other_launchers()) seen.push_back(s.launcher + " " + s.path);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Prism " + (linux_home / ".local/share/PrismLauncher/instances/p/minecraft").string(),
                      "Lunar " + (linux_home / ".lunarclient/profiles/l").string(),
                      "Minecraft " + (linux_home / ".minecraft").string()}));

  const fs::path data_home = dir / "xdg";
  // Setting XDG_DATA_HOME moves the data folder away from ~/.local/share. The Prism instance there
  // is no longer found, while the profile made below the new folder is. Lunar and .minecraft lie
  // directly under HOME and stay.
  test::ScopedEnv xdg_set("XDG_DATA_HOME", data_home.string());
  fs::create_directories(data_home / "ModrinthApp" / "profiles" / "m");
  seen.clear();
  for (const auto& s : find_other_launchers()) seen.push_back(s.launcher);
  EXPECT_EQ(seen, (std::vector<std::string>{"Modrinth App", "Lunar", "Minecraft"}));
}

// minecraftinstance.json as the CurseForge app keeps it, and the same with
// one part changed; what each shows is what the hand reading showed.
TEST_F(OtherLaunchers, CurseForgeInstanceRecordsReadLeniently) {
  // The arguments are raw JSON, not values: game and loader bring their own quotes, and name is a
  // whole member with its key and closing comma. So a case can put in a number, a null or a
  // repeated key. The loader text can even carry a second baseModLoader member behind its own
  // value.
  auto instance = [](const std::string& name, const std::string& game, const std::string& loader) {
    return R"({
  "baseModLoader": )" + loader + R"(,
  "isUnlocked": true,
  "javaArgsOverride": null,
  "lastPlayed": "2024-05-02T18:21:07.5318371Z",
  "playedCount": 14,
  "manifest": null,
  "installPath": "C:\\Users\\sam\\curseforge\\minecraft\\Instances\\Cosy Valley",
  "gameVersion": )" + game + R"(,
  "installedAddons": [{"addonID": 306612, "installedFile": {"id": 4707925, "fileName": "fastlight-0.5.8.jar"}}],)" +
           name + R"(
  "gameTypeID": 432
})";
  };
  const std::string name = R"(
  "name": "Cosy Valley",)";
  const std::string fabric = R"({"forgeVersion": "0.15.11", "name": "fabric-0.15.11-1.20.1", "type": 4,
    "downloadUrl": "https://example.invalid/fabric.json", "minecraftVersion": "1.20.1"})";
  using Text = std::optional<std::string>;
  struct Case {
    std::string json;
    // The name expected in the list. Where the record gives no usable text it is the folder's,
    // such as c04 for the fourth case, so putting a case in front of another shifts these names.
    std::string name;
    Text minecraft;
    Text loader;
    std::vector<std::string> notes;
  };
  // Each part is read by itself, so one of the wrong type costs only that part: the number 1.2 as
  // gameVersion gives no Minecraft version but leaves name and loader. Of a repeated key the last
  // one counts, so "A" followed by null falls back to the folder's name. A text that is not whole
  // JSON gives nothing, even though the cut at 120 characters comes after the loader's complete
  // name.
  const Case cases[] = {
      {instance(name, R"("1.20.1")", fabric), "Cosy Valley", "1.20.1", "0.15.11", {}},
      // The plain game.
      {instance(name, R"("1.20.1")", "null"), "Cosy Valley", "1.20.1", std::nullopt, {}},
      {instance(name, R"("1.20.1")", R"({"name": "neoforge-20.4.80", "type": 6})"), "Cosy Valley", "1.20.1",
       std::nullopt, {kForgeNote}},
      // A name that is no text leaves the folder's; an empty one is kept.
      {instance(R"("name": 42,)", R"("1.20.1")", fabric), "c04", "1.20.1", "0.15.11", {}},
      {instance(R"("name": "",)", R"("1.20.1")", fabric), "", "1.20.1", "0.15.11", {}},
      {instance(R"("name": "A", "name": null,)", R"("1.20.1")", fabric), "c06", "1.20.1", "0.15.11", {}},
      {instance(name, "1.2", fabric), "Cosy Valley", std::nullopt, "0.15.11", {}},
      // A loader that is no record, or whose name is no text, is none.
      {instance(name, R"("1.20.1")", R"("fabric-0.15.11-1.20.1")"), "Cosy Valley", "1.20.1", std::nullopt, {}},
      {instance(name, R"("1.20.1")", fabric + R"(, "baseModLoader": {"name": null})"), "Cosy Valley", "1.20.1",
       std::nullopt, {}},
      {instance(name, R"("1.20.1")", R"({"name": ["fabric-0.15.11"]})"), "Cosy Valley", "1.20.1", std::nullopt, {}},
      // Cut short: nothing of it.
      {instance(name, R"("1.20.1")", fabric).substr(0, 120), "c11", std::nullopt, std::nullopt, {}},
      // The app wrote the loader's keys with capitals until 2018.
      {instance(name, R"("1.12.2")", R"({"forgeVersion": "14.23.5.2768", "Name": "forge-14.23.5.2768", "Type": 1,
    "DownloadUrl": "https://example.invalid/forge.json", "Filename": "forge-1.12.2-14.23.5.2768-universal.jar",
    "InstallMethod": 1, "Latest": false, "Recommended": true, "MinecraftVersion": "1.12.2"})"),
       "Cosy Valley", "1.12.2", std::nullopt, {kForgeNote}},
      {instance(name, R"("1.14")", R"({"Name": "fabric-0.4.8-1.14", "Type": 4})"), "Cosy Valley", "1.14", "0.4.8", {}},
      // Where both stand, "name" counts; "Name" stands in for one that is empty or no text.
      {instance(name, R"("1.20.1")", R"({"name": "fabric-0.15.11-1.20.1", "Name": "forge-47.2.0"})"), "Cosy Valley",
       "1.20.1", "0.15.11", {}},
      {instance(name, R"("1.20.1")", R"({"name": "", "Name": "forge-47.2.0"})"), "Cosy Valley", "1.20.1",
       std::nullopt, {kForgeNote}},
      {instance(name, R"("1.20.1")", R"({"name": 7, "Name": "fabric-0.15.11-1.20.1"})"), "Cosy Valley", "1.20.1",
       "0.15.11", {}},
  };
  const fs::path cf = home / "curseforge" / "minecraft" / "Instances";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Numbering from 01 with two digits makes the path order equal to the order of the cases,
    // which the sort after the search relies on; unpadded, c10 would come before c2.
    const fs::path folder = cf / fmt::format("c{:02}", i + 1);
    test::write_file(folder / "minecraftinstance.json", cases[i].json);
    // Gives every folder content, so that a record from which nothing can be read still leaves an
    // entry to check.
    test::write_file(folder / "options.txt", "o");
  }
  point_at_fixture();
  std::vector<ImportInspection> found = find_other_launchers();
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  // Has to be an ASSERT: the loop below indexes found by case and would run past its end if an
  // entry were missing.
  ASSERT_EQ(found.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(found[i].launcher, "CurseForge");
    EXPECT_EQ(found[i].name, c.name) << c.json;
    EXPECT_EQ(found[i].minecraft, c.minecraft) << c.json;
    EXPECT_EQ(found[i].loader, c.loader) << c.json;
    EXPECT_EQ(found[i].notes, c.notes) << c.json;
  }
}

// A Prism record of a few hundred thousand empty components (a megabyte on
// disk) is refused for its size: the instance is still listed, with the
// refusal as its note and no versions read from the record. CurseForge's
// record lists every installed addon under a key the launcher passes over,
// which builds nothing and is no reason to refuse it.
TEST_F(OtherLaunchers, RecordsBeyondAnyRealSizeAreRefusedWithANote) {
  std::string many = "[";
  // Gives 300,000 empty objects, three times the 100,000 values the refusal names, in about
  // 900,000 bytes.
  for (int i = 0; i < 300'000; ++i) many += i == 0 ? "{}" : ",{}";
  many += "]";
  const fs::path prism = appdata / "PrismLauncher" / "instances" / "big";
  test::write_file(prism / "mmc-pack.json", R"({"formatVersion": 1, "components": )" + many + "}");
  test::write_file(prism / "instance.cfg", "name=Big\n");
  test::write_file(prism / ".minecraft" / "options.txt", "fov:1.0\n");
  const fs::path cf = home / "curseforge" / "minecraft" / "Instances" / "big";
  // The same huge array, but under installedAddons. Name, game version and loader are still read
  // and the entry carries only the Forge note, so skipped values do not count towards the limit.
  test::write_file(cf / "minecraftinstance.json",
                   R"({"name": "Big", "gameVersion": "1.20.1", "baseModLoader": {"name": "forge-47.2.0"}, )"
                   R"("installedAddons": )" + many + "}");
  test::write_file(cf / "options.txt", "fov:1.0\n");
  point_at_fixture();
  const std::vector<ImportInspection> found = find_other_launchers();
  // The two entries are indexed below without sorting, since Prism comes before CurseForge in the
  // order of the sources.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].launcher, "Prism");
  EXPECT_EQ(found[0].name, "Big");  // instance.cfg is its own file
  EXPECT_EQ(found[0].minecraft, std::nullopt);
  EXPECT_EQ(found[0].notes, std::vector<std::string>{"mmc-pack.json holds more than 100000 values, far more than "
                                                     "any real one, so it was not read."});
  EXPECT_EQ(found[1].launcher, "CurseForge");
  EXPECT_EQ(found[1].name, "Big");
  EXPECT_EQ(found[1].minecraft, "1.20.1");
  EXPECT_EQ(found[1].notes, std::vector<std::string>{kForgeNote});
}

// The path is only put together. The folder does not exist and is returned all the same, so a
// caller has to check for it.
TEST(OfficialMinecraftDir, JoinsAppdataWithoutLooking) {
  test::ScopedEnv appdata("APPDATA", std::string("/no/such/place"));
  EXPECT_EQ(official_minecraft_dir(), std::filesystem::path("/no/such/place/.minecraft"));
}

TEST(LunarProfileDirs, VersionFoldersAndTheGameFolder) {
  test::TempDir dir;
  // The official folder is looked for below APPDATA, so this keeps the test away from one on the
  // machine it runs on.
  test::ScopedEnv appdata("APPDATA", (dir / "AppData").string());
  const fs::path p = dir / "profile";
  fs::create_directories(p / "mods" / "fabric-1.9");
  fs::create_directories(p / "mods" / "fabric-1.20.1");
  fs::create_directories(p / "mods" / "other");
  // No options, no config, no official folder: the profile itself.
  EXPECT_EQ(lunar_profile_dirs(p), (LunarDirs{p / "mods" / "fabric-1.9", p, "1.9"}));
  // The game folder changes step by step. Once the official folder exists, a profile without
  // options or config uses that one; as soon as the profile has a config folder of its own, it is
  // the game folder again, although the official one is still there.
  fs::create_directories(dir / "AppData" / ".minecraft");
  EXPECT_EQ(lunar_profile_dirs(p).game, dir / "AppData" / ".minecraft");
  fs::create_directories(p / "config");
  EXPECT_EQ(lunar_profile_dirs(p).game, p);
  // A jar beside the version folders keeps the mods folder itself.
  test::write_file(p / "mods" / "a.jar.disabled", "j");
  // Even a switched-off jar directly in mods is enough. The version folders are then ignored, and
  // with them goes the version, which had come from the folder's name.
  EXPECT_EQ(lunar_profile_dirs(p), (LunarDirs{p / "mods", p, std::nullopt}));
}

// The version has to open the name and contain a dot, so "fabric-1.20.1" and "21" give none. What
// follows decides too: a dash, a space, an underscore or the end closes it, while a letter right
// behind it, as in "1.20a", rejects the whole and does not leave 1.20.
TEST(VersionFromName, LeadingVersionsOnly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"1.20.1-fabric", "1.20.1"}, {"1.8.9 PvP", "1.8.9"}, {"1.21", "1.21"},    {"1.21_x", "1.21"},
      {"fabric-1.20.1", std::nullopt}, {"21", std::nullopt}, {"1.20a", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(version_from_name(name), want) << name;
}

}  // namespace
}  // namespace tw::importers
