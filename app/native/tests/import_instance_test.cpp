// Importing another launcher's folder or a pack file as a new instance
// through the command, against local fakes of the game, Fabric, Java and the
// catalogue.

#include "lifecycle_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "files/data_dir.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "app/jobs.hpp"
#include "commands/packs/commands.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"
#include "support/small_disk.hpp"

namespace tw::app {
namespace {

struct ImportInstance : InstanceLifecycle {
  ImportInstance() { register_pack_commands(table); }

  static nlohmann::json options(const std::string& name, nlohmann::json chosen = nlohmann::json::object()) {
    nlohmann::json o = {{"name", name},         {"minecraft", "1.21.1"}, {"mods", false},
                        {"resourcepacks", false}, {"shaderpacks", false}, {"config", false},
                        {"options", false},      {"servers", false},     {"worlds", nlohmann::json::array()},
                        {"screenshots", false},  {"schematics", false},  {"memory_mb", 2048}};
    o.update(chosen);
    return o;
  }

  nlohmann::json import(const fs::path& from, const std::string& launcher, const nlohmann::json& opts) {
    return done_of(call("import_instance",
                        nlohmann::json{{"from", from.string()}, {"launcher", launcher}, {"options", opts}}.dump()));
  }

  // The unpack folders of imports left in the cache.
  std::set<std::string> cache_entries() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(files::cache_dir(dir.path()), ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("import-")) out.insert(name);
    }
    return out;
  }
};

TEST_F(ImportInstance, FolderImportBringsWhatWasChosen) {
  catalogue.add_project(test::fake_project("KNW", "known", "mod", "Known Mod"));
  const std::string known = test::JarBuilder("known", "1.0").bytes();
  auto v = test::fake_version("KNW-1", "KNW", "release", {"1.21.1"});
  v["files"] = {catalogue.host_file("known-1.0.jar", known)};
  catalogue.add_version(v);

  const fs::path source = scratch / "other";
  test::write_file(source / "mods" / "known.jar", known);
  test::JarBuilder("own", "1").name("Own Mod").depends("minecraft", ">=1.20").write(source / "mods" / "own.jar");
  test::write_file(source / "mods" / "forge.jar", test::ZipBuilder().add("mcmod.info", "[]").bytes());
  test::JarBuilder("off", "1").write(source / "mods" / "off.jar.disabled");
  test::write_file(source / "mods" / "tarnwick-client-1.20.jar", known);
  test::write_file(source / "resourcepacks" / "pack.zip", "pack");
  test::write_file(source / "resourcepacks" / "accounts.json", "{}");
  fs::create_directories(source / "shaderpacks");
  fs::create_directories(source / "config");
  test::write_file(source / "options.txt", "fov:1.0\n");
  test::write_file(source / "servers.dat", "servers");
  test::write_file(source / "saves" / "ok" / "level.dat", "level");
  test::write_file(source / "saves" / "ok" / "session.lock", "lock");
  test::write_file(source / "saves" / "ok" / "region" / "r.0.0.mca", "region");
  test::write_file(source / "saves" / "ok" / "data" / "tokens.dat", "a mod's data");
  test::write_file(source / "saves" / "a" / "b" / "level.dat", "nested");
  test::write_file(source / "saves" / "nolevel" / "data.txt", "none");
  test::write_file(source / "level.dat", "outside the saves");
  test::write_file(source / "optionsLC.txt", "lunar");
  test::write_file(source / "tarnwick-pack.json", R"({"graphics_preset":"fast"})");

  const auto done = import(source, "Prism Launcher",
                           options(" Other ", {{"mods", true}, {"resourcepacks", true}, {"shaderpacks", true},
                                               {"config", true}, {"options", true}, {"servers", true},
                                               {"worlds", {"..", "a/b", "nolevel", "ok"}}, {"screenshots", true}}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["label"], "Importing  Other ");
  using J = nlohmann::json;
  const J result = {
      {"instance_id", "other"},
      {"downloaded", J::array({"Known Mod"})},
      {"copied_mods", J::array({"Own Mod"})},
      {"copied", J::array({"1 mods that were switched off, still switched off", "1 resource packs", "0 config files",
                           "options.txt (game settings and key binds)", "servers.dat (server list)", "world \"ok\""})},
      {"skipped",
       J::array({J::array({"forge.jar",
                           "Not a Fabric mod (no fabric.mod.json), for example a Forge mod or a launcher's internal jar"}),
                 J::array({"accounts.json", "Looks like login data; never copied"})})},
      {"notes", J::array({"World \"ok\" arrives without its session.lock, which only marks a world the game has "
                          "open; the game makes a new one when it opens the world.",
                          "optionsLC.txt holds Lunar's own settings and was not imported."})}};
  EXPECT_EQ(done["result"], (J{{"import", result}, {"instance_id", "other"}})) << done["result"].dump(1);
  // As sent, every object of the payload has its keys in byte order.
  const auto sent = sink.named("task-done");
  ASSERT_EQ(sent.size(), 1u);
  const std::string raw = sent[0].payload;
  EXPECT_NE(raw.find(R"("result":{"import":{"copied":["1 mods that were switched off, still switched off",)"),
            std::string::npos)
      << raw;
  EXPECT_NE(raw.find(R"("world \"ok\""],"copied_mods":["Own Mod"],"downloaded":["Known Mod"],)"
                     R"("instance_id":"other","notes":["World \"ok\" arrives without its session.lock, which )"
                     R"(only marks a world the game has open; the game makes a new one when it opens the world.",)"
                     R"("optionsLC.txt holds Lunar's own settings and was not imported."],"skipped":[["forge.jar",)"),
            std::string::npos)
      << raw;
  EXPECT_TRUE(raw.ends_with(R"(]]},"instance_id":"other"}})")) << raw;

  const fs::path folder = files::instance_dir(dir.path(), "other");
  std::set<std::string> mods;
  for (const auto& e : fs::directory_iterator(folder / "mods")) mods.insert(e.path().filename().string());
  EXPECT_EQ(mods, (std::set<std::string>{"known-1.0.jar", "own.jar", "off.jar.disabled"}));
  EXPECT_EQ(test::read_file(folder / "saves" / "ok" / "region" / "r.0.0.mca"), "region");
  EXPECT_EQ(test::read_file(folder / "saves" / "ok" / "data" / "tokens.dat"), "a mod's data");
  EXPECT_FALSE(fs::exists(folder / "saves" / "ok" / "session.lock"));
  EXPECT_EQ(std::set<std::string>({"ok"}), [&] {
    std::set<std::string> worlds;
    for (const auto& e : fs::directory_iterator(folder / "saves")) worlds.insert(e.path().filename().string());
    return worlds;
  }());
  EXPECT_FALSE(fs::exists(folder / "resourcepacks" / "accounts.json"));
  EXPECT_FALSE(fs::exists(folder / "optionsLC.txt"));
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.name, "Other");
  EXPECT_EQ(meta.preset, "import");
  EXPECT_EQ(meta.minecraft, "1.21.1");
  EXPECT_EQ(meta.fabric_loader, "0.16.9");
  EXPECT_EQ(meta.memory_mb, 2048u);
  EXPECT_FALSE(meta.graphics_preset.has_value());  // a folder is never an own pack
  EXPECT_EQ(meta.content.at("mods/known-1.0.jar").project_id, "KNW");
  EXPECT_EQ(record::parse_json(call("list_instances").json).size(), 1u);
  // Finished: the next start's sweep must not take it for a killed import.
  EXPECT_FALSE(fs::exists(folder / files::kUnfinishedMarker));
}

// Players link one mods or resource packs folder into several game folders.
// What is linked at the top of the chosen folder is imported from where the
// link points; inside the copied trees links and special files are passed
// over, the special ones with a line each.
TEST_F(ImportInstance, LinksAtTheTopAreFollowedAndOddEntriesInsideArePassedOver) {
  const fs::path shared = scratch / "shared";
  fs::create_directories(shared / "mods");
  test::JarBuilder("own", "1").name("Own Mod").write(shared / "mods" / "own.jar");
  test::write_file(shared / "resourcepacks" / "pack.zip", "pack");
  test::write_file(shared / "resourcepacks" / "sub" / "inner.zip", "inner");
  test::write_file(shared / "elsewhere.zip", "elsewhere");
  ASSERT_EQ(::symlink((shared / "elsewhere.zip").c_str(), (shared / "resourcepacks" / "linked.zip").c_str()), 0);
  ASSERT_EQ(::mkfifo((shared / "resourcepacks" / "pipe.zip").c_str(), 0600), 0);
  test::write_file(shared / "options.txt", "fov:0.5\n");
  test::write_file(shared / "servers.dat", "servers");
  test::write_file(shared / "world" / "level.dat", "level");
  test::write_file(shared / "config" / "a.cfg", "a");
  ASSERT_EQ(::mkfifo((shared / "config" / "fifo.cfg").c_str(), 0600), 0);

  const fs::path source = scratch / "linked";
  fs::create_directories(source / "saves");
  for (const char* name : {"mods", "resourcepacks", "options.txt", "servers.dat", "config"})
    ASSERT_EQ(::symlink((shared / name).c_str(), (source / name).c_str()), 0) << name;
  ASSERT_EQ(::symlink((shared / "world").c_str(), (source / "saves" / "w").c_str()), 0);
  ASSERT_EQ(::mkfifo((source / "screenshots").c_str(), 0600), 0);  // not a folder: passed over

  const auto done = import(source, "Folder",
                           options("Linked", {{"mods", true}, {"resourcepacks", true}, {"options", true},
                                              {"servers", true}, {"config", true}, {"worlds", {"w"}},
                                              {"screenshots", true}}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  using J = nlohmann::json;
  const J& result = done["result"]["import"];
  EXPECT_EQ(result["copied_mods"], J::array({"Own Mod"}));
  EXPECT_EQ(result["copied"], J::array({"2 resource packs", "1 config files", "options.txt (game settings and key binds)",
                                        "servers.dat (server list)", "world \"w\""}));
  std::set<std::string> skipped;
  for (const auto& pair : result["skipped"]) skipped.insert(pair[0].get<std::string>() + ": " + pair[1].get<std::string>());
  EXPECT_EQ(skipped, (std::set<std::string>{"pipe.zip: Not a regular file; not copied",
                                            "fifo.cfg: Not a regular file; not copied"}));

  const fs::path folder = files::instance_dir(dir.path(), "linked");
  EXPECT_EQ(test::read_file(folder / "mods" / "own.jar"), test::read_file(shared / "mods" / "own.jar"));
  EXPECT_EQ(test::read_file(folder / "resourcepacks" / "pack.zip"), "pack");
  EXPECT_EQ(test::read_file(folder / "resourcepacks" / "sub" / "inner.zip"), "inner");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "resourcepacks" / "linked.zip")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "resourcepacks" / "pipe.zip")));
  EXPECT_EQ(test::read_file(folder / "options.txt"), "fov:0.5\n");
  EXPECT_FALSE(fs::is_symlink(folder / "options.txt"));
  EXPECT_EQ(test::read_file(folder / "servers.dat"), "servers");
  EXPECT_EQ(test::read_file(folder / "saves" / "w" / "level.dat"), "level");
  EXPECT_FALSE(fs::is_symlink(folder / "saves" / "w"));
  EXPECT_FALSE(fs::exists(folder / "screenshots"));
  // The shared folders are read, never changed.
  EXPECT_EQ(test::read_file(shared / "options.txt"), "fov:0.5\n");
}

// Entries that climb out with "../" are never unpacked, and must not make
// the import read from the folder around its unpack folder either.
TEST_F(ImportInstance, AClimbingEntryNeverMovesTheSourceOutOfTheUnpackFolder) {
  test::write_file(files::cache_dir(dir.path()) / "options.txt", "beside the unpack folder");
  const fs::path pack = scratch / "climb.zip";
  test::ZipBuilder().add("../options.txt", "climbing").add("../saves/w/level.dat", "w").write(pack);
  const auto done = import(pack, "Game folder", options("Climb", {{"options", true}, {"worlds", {"w"}}}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["result"]["import"]["copied"], nlohmann::json::array());
  const fs::path options_file = files::instance_dir(dir.path(), "climb") / "options.txt";
  if (fs::exists(options_file)) {
    const std::string text = test::read_file(options_file);
    EXPECT_EQ(text.find("beside the unpack folder"), std::string::npos);
    EXPECT_EQ(text.find("climbing"), std::string::npos);
  }
}

TEST_F(ImportInstance, CurseForgePackImportsItsOverridesAndListsTheDownloads) {
  const fs::path pack = scratch / "cf.zip";
  test::ZipBuilder()
      .add("manifest.json", R"({"manifestType":"minecraftModpack","files":[{},{},{}]})")
      .add("modlist.html", R"(<ul><li><a href="1">One</a></li><li><a href="2">Two</a></li>)"
                           R"(<li><a href="3">Three</a></li><li><a href="4">Four</a></li><li><a href="5">Five</a></li></ul>)")
      .add("overrides/options.txt", "from the pack")
      .add("overrides/config/a.cfg", "a")
      .add("options.txt", "outside the content root")
      .write(pack);
  const auto done = import(pack, "CurseForge pack", options("CF", {{"options", true}, {"config", true}}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  const std::string reason = "A CurseForge download: add it from https://www.curseforge.com/minecraft or find it in Browse";
  EXPECT_EQ(done["result"]["import"]["skipped"],
            nlohmann::json::array({nlohmann::json::array({"One", reason}), nlohmann::json::array({"Two", reason}),
                                   nlohmann::json::array({"Three", reason})}));
  EXPECT_EQ(done["result"]["import"]["copied"],
            nlohmann::json::array({"1 config files", "options.txt (game settings and key binds)"}));
  EXPECT_EQ(test::read_file(files::instance_dir(dir.path(), "cf") / "options.txt"), "from the pack");
  EXPECT_EQ(cache_entries(), std::set<std::string>{});
}

// A manifest of a few hundred thousand empty entries (a few kilobytes
// zipped) would become as many listed downloads. It is refused, with the
// sentence that names it, before an instance is made.
TEST_F(ImportInstance, AManifestBeyondAnyRealPackEndsTheImportBeforeAnythingIsMade) {
  std::string files = "[";
  for (int i = 0; i < 300'000; ++i) files += i == 0 ? "{}" : ",{}";
  files += "]";
  const fs::path pack = scratch / "bomb.zip";
  test::ZipBuilder()
      .add("manifest.json", R"({"manifestType": "minecraftModpack", "files": )" + files + "}")
      .add("overrides/options.txt", "fov:1.0\n")
      .write(pack);
  const auto done = import(pack, "CurseForge pack", options("Bomb", {{"options", true}}));
  EXPECT_EQ(done["ok"], false) << done.dump().substr(0, 400);
  EXPECT_EQ(done["error"], "manifest.json holds more than 100000 values, far more than any real one, so it was not read.");
  EXPECT_EQ(instance_folders(), std::set<std::string>{});
  EXPECT_EQ(cache_entries(), std::set<std::string>{});
}

TEST_F(ImportInstance, OwnPackSettingsApplyAndTheLaunchersFilesNeverCome) {
  const fs::path pack = scratch / "own.tarnwickpack";
  test::ZipBuilder()
      .add("tarnwick-pack.json", R"({"window_mode":"fullscreen","tarnwick_client":false,"graphics_preset":"fast"})")
      .add("tarnwick.json", R"({"id":"evil"})")
      .add("instance.json", "{}")
      .add("mods/tarnwick-client-1.21.1.jar", "not the launcher's")
      .add("options.txt", "own")
      .write(pack);
  const auto done = import(pack, "Tarnwick pack", options("Own", {{"mods", true}, {"options", true}}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["result"]["import"]["copied"],
            nlohmann::json::array({"options.txt (game settings and key binds)",
                                   "Tarnwick settings (window mode, client, graphics preset)"}));
  const fs::path folder = files::instance_dir(dir.path(), "own");
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.id, "own");
  EXPECT_EQ(meta.window_mode, "fullscreen");
  EXPECT_FALSE(meta.tarnwick_client);
  EXPECT_EQ(meta.graphics_preset, "fast");
  EXPECT_FALSE(fs::exists(folder / "mods" / "tarnwick-client-1.21.1.jar"));
  EXPECT_EQ(instance::read_instance_spec(folder).fabric_loader, "0.16.9");
}

TEST_F(ImportInstance, FailuresLeaveNoInstanceAndNoUnpackFolder) {
  const fs::path pack = scratch / "game.zip";
  test::ZipBuilder().add("options.txt", "x").add("saves/w/level.dat", "w").write(pack);
  const fs::path text = scratch / "notes.txt";
  test::write_file(text, "not an archive");
  struct Case {
    fs::path from;
    std::string minecraft;
    std::string error;  // a prefix
  };
  const Case cases[] = {
      {pack, "9.9", "unknown Minecraft version 9.9"},
      {scratch.path(), "9.9", "unknown Minecraft version 9.9"},
      {text, "1.21.1", "This is not a pack file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.string());
    const auto done = import(c.from, "Folder", options("Broken", {{"minecraft", c.minecraft}, {"worlds", {"w"}}}));
    EXPECT_EQ(done["ok"], false);
    EXPECT_EQ(done["error"].get<std::string>().rfind(c.error, 0), 0u) << done.dump();
    EXPECT_EQ(instance_folders(), std::set<std::string>{});
    EXPECT_EQ(cache_entries(), std::set<std::string>{});
  }
  // The failed imports left the name free.
  const auto done = import(pack, "Game folder", options("Broken", {{"worlds", {"w"}}}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["result"]["instance_id"], "broken");
  EXPECT_EQ(done["result"]["import"]["copied"], nlohmann::json::array({"world \"w\""}));
}

// A file below one of the launcher's names would make a folder of it (a
// folder "mods/tarnwick-client-0.0.1.jar" stops every launch that puts the
// client jar in place): whatever a pack holds at any depth, nothing of it
// lands there, and the instance launches.
TEST_F(ImportInstance, NothingOfAPackLandsAtOrBelowTheLaunchersNames) {
  const std::vector<std::pair<std::string, std::string>> owned = {
      {"mods/tarnwick-client-0.0.1.jar/readme.txt", "r"},
      {"mods/tarnwick-bench.jar/x", "x"},
      {"tarnwick.json/x", "x"},
      {"instance.json/y", "y"},
      {".tarnwick/backups/z", "z"},
  };
  struct Kind {
    const char* launcher;
    const char* file;
    std::vector<std::pair<std::string, std::string>> manifest;
    std::string root;
  };
  const std::vector<Kind> kinds = {
      {"CurseForge pack", "cf.zip",
       {{"manifest.json", R"({"manifestType":"minecraftModpack","files":[]})"}}, "overrides/"},
      {"Prism instance", "mmc.zip", {{"I/mmc-pack.json", R"({"components":[]})"}, {"I/instance.cfg", "name=I\n"}},
       "I/.minecraft/"},
      {"Tarnwick pack", "own.zip", {{"tarnwick-pack.json", "{}"}}, ""},
      {"Game folder", "game.zip", {}, ""},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.launcher);
    test::ZipBuilder zip;
    for (const auto& [name, data] : k.manifest) zip.add(name, data);
    for (const auto& [name, data] : owned) zip.add(k.root + name, data);
    zip.add(k.root + "mods/sodium.jar", test::JarBuilder("sodium", "1.0").bytes());
    zip.add(k.root + "options.txt", "fov:1.0\n");
    zip.write(scratch / k.file);
    const auto done = import(scratch / k.file, k.launcher,
                             options(k.file, {{"mods", true}, {"options", true}, {"config", true}}));
    ASSERT_EQ(done["ok"], true) << done.dump();
    const fs::path folder = files::instance_dir(dir.path(), done["result"]["instance_id"].get<std::string>());
    EXPECT_TRUE(fs::is_regular_file(folder / "tarnwick.json"));
    EXPECT_TRUE(fs::is_regular_file(folder / "instance.json"));
    EXPECT_FALSE(fs::exists(folder / "mods" / "tarnwick-client-0.0.1.jar"));
    EXPECT_FALSE(fs::exists(folder / "mods" / "tarnwick-bench.jar"));
    EXPECT_FALSE(fs::exists(folder / ".tarnwick" / "backups" / "z"));
    EXPECT_EQ(test::read_file(folder / "options.txt"), "fov:1.0\n");
  }

  // The same through a Modrinth pack's overrides, which the creation copies.
  const fs::path mrpack = scratch / "owned.mrpack";
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const auto& [name, data] : owned) overrides.emplace_back("overrides/" + name, data);
  overrides.emplace_back("overrides/options.txt", "fov:1.0\n");
  test::write_pack_file(mrpack, pack_index(nlohmann::json::array()), overrides);
  const auto created = create_from("Owned", "mrpack", mrpack);
  ASSERT_EQ(created["ok"], true) << created.dump();
  const fs::path folder = files::instance_dir(dir.path(), "owned");
  EXPECT_TRUE(fs::is_regular_file(folder / "tarnwick.json"));
  EXPECT_FALSE(fs::exists(folder / "mods" / "tarnwick-client-0.0.1.jar"));
  EXPECT_FALSE(fs::exists(folder / "mods" / "tarnwick-bench.jar"));
  EXPECT_FALSE(fs::exists(folder / ".tarnwick" / "backups" / "z"));
  EXPECT_EQ(test::read_file(folder / "options.txt"), "fov:1.0\n");
}

// A zip's link entry is unpacked as a file holding its target, so a file
// below it would end the job with the system's bare "Not a directory": the
// pack is refused as unsafe, naming the entry, before anything is written,
// and no instance or unpack folder stays.
TEST_F(ImportInstance, AnEntryBelowALinkEntryEndsTheJobWithASentence) {
  struct Case {
    const char* launcher;  // or "mrpack" for the creation from a Modrinth pack
    test::RawZipBuilder zip;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"CurseForge pack",
                   std::move(test::RawZipBuilder()
                                 .add("manifest.json", R"({"manifestType":"minecraftModpack","files":[]})")
                                 .add_symlink("overrides/config", "/etc")
                                 .add("overrides/config/passwd", "x")),
                   "unsafe path in pack: overrides/config/passwd"});
  cases.push_back({"Prism instance",
                   std::move(test::RawZipBuilder()
                                 .add("I/mmc-pack.json", R"({"components":[]})")
                                 .add("I/instance.cfg", "name=I\n")
                                 .add_symlink("I/.minecraft/saves", "/")
                                 .add("I/.minecraft/saves/w/level.dat", "w")),
                   "unsafe path in pack: I/.minecraft/saves/w/level.dat"});
  cases.push_back({"mrpack",
                   std::move(test::RawZipBuilder()
                                 .add("modrinth.index.json", pack_index(nlohmann::json::array()).dump())
                                 .add_symlink("overrides/config", "/etc")
                                 .add("overrides/config/passwd", "x")),
                   "unsafe path in modpack: config/passwd"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.launcher);
    const fs::path pack = scratch / "linked.zip";
    c.zip.write(pack);
    const bool mrpack = c.launcher == std::string_view("mrpack");
    const auto done = mrpack ? create_from("Linked", "mrpack", pack)
                             : import(pack, c.launcher, options("Linked", {{"config", true}, {"worlds", {"w"}}}));
    EXPECT_EQ(done["ok"], false) << done.dump();
    EXPECT_NE(done["error"].get<std::string>().find(c.error), std::string::npos) << done.dump();
    EXPECT_EQ(done["error"].get<std::string>().find("Not a directory"), std::string::npos) << done.dump();
    EXPECT_EQ(instance_folders(), std::set<std::string>{});
    EXPECT_EQ(cache_entries(), std::set<std::string>{});
  }
}

// A Modrinth pack saved under another name is still one: its mods come from
// its index, which only the creation from a pack file downloads, so the
// import refuses it before anything is made instead of ending well with its
// overrides alone.
TEST_F(ImportInstance, AModrinthPackIsRefusedWithTheWayThatInstallsItsMods) {
  const std::string index = R"({"formatVersion": 1, "game": "minecraft", "versionId": "1.0", "name": "Speed",
    "dependencies": {"minecraft": "1.21.1", "fabric-loader": "0.16.9"},
    "files": [{"path": "mods/a.jar", "hashes": {"sha1": "0000000000000000000000000000000000000000"},
               "downloads": ["https://cdn.modrinth.com/data/AAAA/versions/1/a.jar"], "fileSize": 1},
              {"path": "mods/b.jar", "hashes": {"sha1": "1111111111111111111111111111111111111111"},
               "downloads": ["https://cdn.modrinth.com/data/BBBB/versions/1/b.jar"], "fileSize": 1}]})";
  for (const char* file : {"speed.zip", "speed.mrpack", "speed"}) {
    SCOPED_TRACE(file);
    const fs::path pack = scratch / file;
    test::ZipBuilder()
        .add("modrinth.index.json", index)
        .add("overrides/options.txt", "fov:1.0\n")
        .add("overrides/config/a.cfg", "a")
        .write(pack);
    const auto done = import(pack, "Modrinth pack", options("Speed", {{"mods", true}, {"options", true}}));
    EXPECT_EQ(done["ok"], false) << done.dump();
    EXPECT_EQ(done["error"], "This is a Modrinth pack: add it through New instance > Import from file, which "
                             "downloads the mods it lists.");
    EXPECT_EQ(instance_folders(), std::set<std::string>{});
    EXPECT_EQ(cache_entries(), std::set<std::string>{});
  }
}

// A pack whose name or label hides its kind goes its kind's way on real
// files. The inspection names the kind the page routes on: a Modrinth pack
// saved as .zip is "mrpack", and the creation it is routed to installs the
// mods its index lists and its overrides, not an empty instance. A
// Tarnwick pack saved as .zip and sent with another label still brings its
// own settings, as the import reads the kind from the file itself.
TEST_F(ImportInstance, APackGoesItsKindsWayWhateverItsNameOrLabel) {
  const std::string mod = test::JarBuilder("packmod", "2.0").bytes();
  const fs::path zipped = scratch / "speed.zip";
  test::write_pack_file(zipped, pack_index({hosted("mods/packmod-2.0.jar", mod, "/a/packmod.jar")}),
                        {{"overrides/options.txt", "fov:1.0\n"}});
  const auto seen = nlohmann::json::parse(call("inspect_file", nlohmann::json{{"path", zipped.string()}}.dump()).json);
  EXPECT_EQ(seen["kind"], "mrpack");
  EXPECT_EQ(seen["launcher"], "Modrinth pack");
  const auto created = create_from(seen["name"].get<std::string>(), "mrpack", zipped);
  ASSERT_EQ(created["ok"], true) << created.dump();
  const fs::path pack_folder = files::instance_dir(dir.path(), "cool-pack");
  EXPECT_EQ(test::read_file(pack_folder / "mods" / "packmod-2.0.jar"), mod);
  EXPECT_EQ(test::read_file(pack_folder / "options.txt"), "fov:1.0\n");

  const fs::path own = scratch / "own.zip";
  test::ZipBuilder()
      .add("tarnwick-pack.json", R"({"window_mode":"fullscreen","tarnwick_client":false,"graphics_preset":"fast"})")
      .add("options.txt", "own")
      .write(own);
  const auto inspected = nlohmann::json::parse(call("inspect_file", nlohmann::json{{"path", own.string()}}.dump()).json);
  EXPECT_EQ(inspected["kind"], "tarnwick");
  const auto done = import(own, "Game folder", options("Own", {{"options", true}}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["result"]["import"]["copied"],
            nlohmann::json::array({"options.txt (game settings and key binds)",
                                   "Tarnwick settings (window mode, client, graphics preset)"}));
  const auto meta = instance::read_instance_meta(files::instance_dir(dir.path(), "own"));
  EXPECT_EQ(meta.window_mode, "fullscreen");
  EXPECT_EQ(meta.graphics_preset, "fast");
}

// A source that is no folder and no file the import can read is refused as
// the folder's inspection refuses it, and no empty instance is named after it.
TEST_F(ImportInstance, ANonFolderIsRefusedAsTheInspectionRefusesIt) {
  ASSERT_EQ(::mkfifo((scratch / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((scratch / "gone").c_str(), (scratch / "dangling").c_str()), 0);
  for (const fs::path& from : {scratch / "missing", scratch / "missing" / "deeper", scratch / "pipe",
                               scratch / "dangling"}) {
    SCOPED_TRACE(from.string());
    const auto done = import(from, "Folder", options("Missing", {{"options", true}}));
    EXPECT_EQ(done["ok"], false) << done.dump();
    EXPECT_EQ(done["error"], "Pick a folder.");
    EXPECT_EQ(instance_folders(), std::set<std::string>{});
  }
  EXPECT_EQ(record::parse_json(call("list_instances").json).size(), 0u);
}

// A disk that fills while the chosen files are copied ends the job with the
// file that was being written, not the bare system text.
TEST_F(ImportInstance, AFullDiskNamesTheFileBeingWritten) {
  test::SmallDisk disk(512 * 1024, dir / "instances");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const fs::path source = scratch / "big";
  test::write_file(source / "options.txt", test::incompressible(2 * 1024 * 1024));
  const auto done = import(source, "Folder", options("Full", {{"options", true}}));
  EXPECT_EQ(done["ok"], false);
  const std::string error = done["error"].get<std::string>();
  const fs::path written = files::instance_dir(dir.path(), "full") / "options.txt";
  EXPECT_TRUE(error.ends_with("write " + written.string() + ": No space left on device")) << error;
  EXPECT_EQ(instance_folders(), std::set<std::string>{});
}

// The dialog's name becomes the record's as a new instance's does: no
// control character, no outer spaces, 48 characters at most.
TEST_F(ImportInstance, TheNameKeepsNoControlCharacterAndFitsTheField) {
  const fs::path source = scratch / "plain";
  test::write_file(source / "options.txt", "fov:1.0\n");
  const auto done = import(source, "Folder", options(" Old\x1b[1m\r\nWorld\x7f" + std::string(60, 'z') + " ",
                                                     {{"options", true}}));
  ASSERT_EQ(done["ok"], true) << done.dump();
  const std::string id = done["result"]["instance_id"];
  EXPECT_EQ(instance::read_instance_meta(files::instance_dir(dir.path(), id)).name,
            "Old[1mWorld" + std::string(37, 'z'));
}

TEST_F(ImportInstance, ArgumentErrorsFailBeforeAJob) {
  const auto r = call("import_instance", R"({"from":"/x","launcher":"Folder","options":{"name":"A"}})");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(sink.named("task-done").empty());
}


// An import that leaves out tens of thousands of files says so in a result of
// bounded size, and the list of jobs a page reads stays small with it.
TEST_F(ImportInstance, AResultThatLeavesOutManyFilesListsTheFirstAndHowManyMore) {
  const fs::path source = scratch / "many";
  for (int i = 0; i < 60'000; ++i)
    test::write_file(source / "config" / (".f" + std::to_string(i) + ".json.tw0123456789abcdef-" + std::to_string(i) + ".part"), "x");
  test::write_file(source / "config" / "kept.json", "{}");
  const auto done = import(source, "Folder", options("Many", {{"config", true}}));
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump().substr(0, 2000);
  const auto& skipped = done["result"]["import"]["skipped"];
  ASSERT_EQ(skipped.size(), 201u) << done["result"]["import"].dump().substr(0, 3000);
  EXPECT_EQ(skipped[0][1], "Named like an unfinished file of the launcher; not copied");
  EXPECT_EQ(skipped[200], nlohmann::json::array({"and 59,800 more", "for the reasons above"}));
  // What "list_jobs" answers.
  EXPECT_LT(record::write_json(app->jobs.states()).size(), 1u << 20);
}

}  // namespace
}  // namespace tw::app
