// Creating, repairing and deleting instances through the commands, against
// local fakes of the game, Fabric, Java and catalogue services.

#include "lifecycle_fixture.hpp"
#include "commands/catalogue/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"
#include "support/digest.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

// The padded name is trimmed before use: "  My World " gives the label and record name "My World",
// and the folder id "my-world" is formed from that.
TEST_F(InstanceLifecycle, BlankInstanceIsInstalledWithTheClientAndListed) {
  const auto done = done_of(Answer{true, create("  My World ", "1.21.1", "blank")});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["label"], "Creating My World");
  // Comparing the whole text pins the shape of the result: both report lists are sent even when
  // they are empty.
  EXPECT_EQ(done["result"].dump(), R"({"instance_id":"my-world","report":{"skipped":[],"unmatched_files":[]}})");

  const fs::path folder = files::instance_dir(dir.path(), "my-world");
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.name, "My World");
  EXPECT_EQ(meta.preset, "blank");
  EXPECT_EQ(meta.minecraft, "1.21.1");
  EXPECT_EQ(meta.fabric_loader, "0.16.9");
  EXPECT_EQ(meta.memory_mb, 3072u);
  // Content is keyed by the file's path relative to the instance folder, with forward slashes. A
  // blank instance still gets Fabric API, and its project is recorded.
  EXPECT_EQ(meta.content.at("mods/fabric-api-1.0.jar").project_id, "P7dR8mSH");
  EXPECT_EQ(test::read_file(folder / "mods" / "tarnwick-client-1.21.1.jar"), test::read_file(client_jar));
  // The loader version is stored twice, in the meta record and in the launch spec, and the two
  // must agree.
  EXPECT_EQ(instance::read_instance_spec(folder).fabric_loader, "0.16.9");

  const auto rows = record::parse_json(call("list_instances").json);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "my-world");
  EXPECT_EQ(rows[0]["mod_count"], 1);  // the client jar is the launcher's own
}

TEST_F(InstanceLifecycle, OptimizedInstanceNamesThePresetModsItCouldNotGet) {
  // The fake catalogue is given only two of the preset's mods. The ones it lacks must be named in
  // the report while the job still ends well.
  add_mod("SOD", "sodium");
  add_mod("LIT", "lithium");
  const auto done = done_of(Answer{true, create("Fast", "1.21.1", "optimized")});
  ASSERT_EQ(done["ok"], true) << done.dump();
  // The arrays are compared element by element, so the order of the skipped names is part of what
  // is expected.
  EXPECT_EQ(done["result"]["report"]["skipped"],
            nlohmann::json::array({"ferrite-core", "entityculling", "immediatelyfast"}));
  const auto meta = instance::read_instance_meta(files::instance_dir(dir.path(), "fast"));
  EXPECT_EQ(meta.preset, "optimized");
  EXPECT_EQ(meta.content.size(), 3u);  // sodium, lithium and Fabric API
}

// All three requests are made before the first result is awaited, so the jobs can overlap while
// they choose folders for the same name. Waiting after each create would run them one by one and
// lose the point of the test.
TEST_F(InstanceLifecycle, CreationsStartedTogetherGetTheirOwnFolders) {
  // Two that succeed and one that fails, all for the same name.
  const std::string a = create("Twin", "1.21.1", "blank");
  const std::string bad = create("Twin", "9.9", "blank");
  const std::string b = create("Twin", "1.21.1", "blank");
  const auto done_a = done_of(Answer{true, a});
  const auto done_bad = done_of(Answer{true, bad});
  const auto done_b = done_of(Answer{true, b});
  ASSERT_EQ(done_a["ok"], true) << done_a.dump();
  ASSERT_EQ(done_b["ok"], true) << done_b.dump();
  EXPECT_EQ(done_bad["ok"], false);
  EXPECT_EQ(done_bad["error"], "unknown Minecraft version 9.9");

  const std::string id_a = done_a["result"]["instance_id"];
  const std::string id_b = done_b["result"]["instance_id"];
  // Only the difference between the ids is required; which of the two creations gets which id is
  // left open.
  EXPECT_NE(id_a, id_b);
  // The exact set also shows that the failed creation left no folder of its own beside the two
  // good ones.
  EXPECT_EQ(instance_folders(), (std::set<std::string>{id_a, id_b}));
  // Each record must carry the id of the folder it lies in, which would not hold if one creation
  // had written into the other's folder.
  for (const auto& id : {id_a, id_b}) EXPECT_EQ(instance::read_instance_meta(files::instance_dir(dir.path(), id)).id, id);
  EXPECT_EQ(record::parse_json(call("list_instances").json).size(), 2u);
}

TEST_F(InstanceLifecycle, FailedInstallLeavesNoFolder) {
  // The version itself is known, but its client jar answers 500, so the creation passes the
  // request checks and fails during the install.
  server.route("GET", "/client.jar", test::Reply::text("", 500));
  const auto done = done_of(Answer{true, create("Broken", "1.21.1", "blank")});
  EXPECT_EQ(done["ok"], false);
  // rfind with position 0 returns 0 only when the text starts with the given string. The test
  // fixes the message up to the address and leaves the ending open.
  EXPECT_EQ(done["error"].get<std::string>().rfind("download failed: " + server.url("/client.jar"), 0), 0u)
      << done.dump();
  EXPECT_EQ(instance_folders(), std::set<std::string>{});
  EXPECT_EQ(call("list_instances").json, "[]");
}

TEST_F(InstanceLifecycle, RequestsAreCheckedBeforeAJobStarts) {
  // A request is sent as it stands under the `req` argument, so a case can also hold a wrongly
  // shaped one, such as an array in place of an object.
  struct Case {
    nlohmann::json req;
    std::string error;  // a prefix of the reply
  };
  // The first case is wrong twice, with a blank name and an unknown preset, and expects the name
  // error, so the name is checked first. "Optimized" with a capital is not the preset "optimized"
  // and falls through to the import check, where a null path counts the same as an absent one. The
  // array has 3 values where the struct has 4 members, so it is refused by its length.
  const Case cases[] = {
      {{{"name", "   "}, {"minecraft", "1.21.1"}, {"preset", "nothing"}}, "Give the instance a name."},
      {{{"name", "A"}, {"minecraft", "1.21.1"}, {"preset", "Optimized"}}, "Pick a file or folder to import."},
      {{{"name", "A"}, {"minecraft", "1.21.1"}, {"preset", "mrpack"}, {"path", nullptr}},
       "Pick a file or folder to import."},
      {{{"name", "A"}, {"minecraft", "1.21.1"}, {"preset", "folder"}}, "Pick a file or folder to import."},
      {nlohmann::json::array({"A", "1.21.1", "blank"}),
       "invalid args `req` for command `create_instance`: invalid length 3, expected struct NewInstance with 4 "
       "elements"},
      {{{"name", "A"}, {"preset", "blank"}}, "invalid args `req` for command `create_instance`: missing field `minecraft`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.req.dump());
    EXPECT_EQ(error_of(call("create_instance", nlohmann::json{{"req", c.req}}.dump())).rfind(c.error, 0), 0u);
  }
  // These errors come back in the command's own reply; a task-done event would mean that a job had
  // been started for a bad request.
  EXPECT_TRUE(sink.named("task-done").empty());
}

// The dialog's name is read as update_instance reads a new one: control
// characters dropped, spaces trimmed, 48 characters at most; one with
// nothing else in it is no name.
TEST_F(InstanceLifecycle, ANewInstancesNameKeepsNoControlCharacterAndFitsTheField) {
  struct Case {
    std::string given;
    std::string kept;
  };
  std::string long_accented;
  // Each é takes two bytes, so this is 10,000 bytes for 5,000 characters. The kept name is 48
  // characters in 96 bytes; a limit counted in bytes would keep only 24 of them.
  for (int i = 0; i < 5000; ++i) long_accented += "\xc3\xa9";  // é
  std::string kept_accented;
  for (int i = 0; i < 48; ++i) kept_accented += "\xc3\xa9";
  // The first name passes its length, since a plain C string would end at the NUL. "Del\x7f" and
  // "ete" are separate literals because the hex escape would otherwise swallow the following e.
  // Only the escape character itself goes, so "[31m" stays as ordinary text. The bytes e3 80 80
  // are the ideographic space, which is trimmed like an ASCII one. In the last case the outer
  // spaces show only once the control characters are gone, so trimming has to come after dropping:
  // the other order would leave " Inner ".
  const Case cases[] = {
      {std::string("Nul\0Name", 8), "NulName"},
      {"Red\x1b[31m Team", "Red[31m Team"},
      {"Del\x7f" "ete", "Delete"},
      {"C1\xc2\x85Na\xc2\x9bme\xc2\x80", "C1Name"},
      {"Line\r\nBreak\nAnd\rTab\tEnd", "LineBreakAndTabEnd"},
      {std::string(5000, 'x'), std::string(48, 'x')},
      {long_accented, kept_accented},
      {" \t Spaced Out \xe3\x80\x80", "Spaced Out"},
      {" \x01 Inner \x02 ", "Inner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    const auto done = done_of(Answer{true, create(c.given, "1.21.1", "blank")});
    ASSERT_EQ(done["ok"], true) << done.dump();
    EXPECT_EQ(done["label"], "Creating " + c.kept);
    // The folder is found through the returned id, so the test does not depend on how such names
    // are turned into folder names.
    const std::string id = done["result"]["instance_id"];
    EXPECT_EQ(instance::read_instance_meta(files::instance_dir(dir.path(), id)).name, c.kept);
  }

  // A lone NUL, control characters alone, and an escape between spaces all come down to nothing
  // and are refused like an empty name.
  for (const std::string& blank : {std::string("\0", 1), std::string("\x01\x1b\x7f\r\n\xc2\x9f"), std::string(" \x1b ")}) {
    const Answer r =
        call("create_instance", nlohmann::json{{"req", {{"name", blank}, {"minecraft", "1.21.1"}, {"preset", "blank"}}}}.dump());
    EXPECT_EQ(error_of(r), "Give the instance a name.") << nlohmann::json(blank).dump();
  }
  // One event for each accepted name and none for the three blank ones, which were refused before
  // a job began.
  EXPECT_EQ(sink.named("task-done").size(), std::size(cases));
}

TEST_F(InstanceLifecycle, PackIsDownloadedVerifiedAndOverridden) {
  // The pack's mod is one the catalogue knows, so it gets its identity.
  const std::string mod = test::JarBuilder("packmod", "2.0").bytes();
  catalogue.add_project(test::fake_project("PKM", "packmod", "mod", "Pack Mod"));
  auto v = test::fake_version("PKM-1", "PKM", "release", {"1.21.1"});
  // The catalogue's version holds the same bytes as the pack's mod, although the pack downloads
  // the mod from another path. The match therefore rests on the content and not on where the file
  // came from.
  v["files"] = {catalogue.host_file("packmod-2.0.jar", mod)};
  catalogue.add_version(v);

  auto sha1_only = hosted("config/only-sha1.txt", "sha1 checked", "/b/only-sha1.txt", false);
  // The candidates for this one file differ in host and in scheme, and the https one on github
  // comes last. The file must still arrive with the right content although it is not the first in
  // the list.
  sha1_only["downloads"] = {"https://example.com/b/only-sha1.txt", "http://github.com/b/only-sha1.txt",
                            "https://github.com/b/only-sha1.txt"};
  // This entry would break the install if it were handled like the others: its path climbs out of
  // the instance folder and it has neither a hash nor a download. As the client does not support
  // it, it has to be passed over before any of that matters.
  const nlohmann::json server_only = {{"path", "../server-only.jar"}, {"hashes", nlohmann::json::object()},
                                      {"downloads", nlohmann::json::array()}, {"fileSize", 1},
                                      {"env", {{"client", "unsupported"}, {"server", "required"}}}};
  // both.txt is in both override folders and must end up with the client's text, so
  // client-overrides is applied over overrides. common.txt is in one of them only and must survive
  // that second pass.
  const fs::path pack = write_pack(
      pack_index({hosted("mods/packmod-2.0.jar", mod, "/a/packmod.jar"), sha1_only, server_only}),
      {{"overrides/config/both.txt", "common"},
       {"client-overrides/config/both.txt", "client"},
       {"overrides/config/common.txt", "only common"},
       {"overrides/instance.json", "{}"},
       {"overrides/tarnwick.json", "{}"}});

  const auto done = create_from("Cool Pack", "mrpack", pack);
  ASSERT_EQ(done["ok"], true) << done.dump();
  // The overrides the launcher owns are left out, and said to be.
  EXPECT_EQ(done["result"].dump(),
            R"({"instance_id":"cool-pack","report":{"skipped":["instance.json","tarnwick.json"],"unmatched_files":[]}})");
  const fs::path folder = files::instance_dir(dir.path(), "cool-pack");
  EXPECT_EQ(test::read_file(folder / "mods" / "packmod-2.0.jar"), mod);
  EXPECT_EQ(test::read_file(folder / "config" / "only-sha1.txt"), "sha1 checked");
  EXPECT_EQ(test::read_file(folder / "config" / "both.txt"), "client");
  EXPECT_EQ(test::read_file(folder / "config" / "common.txt"), "only common");
  // From instances/cool-pack the entry's "../" path would land here, directly in the instances
  // folder.
  EXPECT_FALSE(fs::exists(dir / "instances" / "server-only.jar"));
  // A pack keeps exactly its own mods: no launcher client, no Fabric API.
  std::set<std::string> mods;
  // Directory order is unspecified, so the names go into a set before they are compared.
  for (const auto& e : fs::directory_iterator(folder / "mods")) mods.insert(e.path().filename().string());
  EXPECT_EQ(mods, std::set<std::string>{"packmod-2.0.jar"});

  const auto spec = instance::read_instance_spec(folder);
  EXPECT_EQ(spec.minecraft, "1.21.1");
  EXPECT_EQ(spec.fabric_loader, "0.16.9");  // the newest stable, not the pack's
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.id, "cool-pack");
  // The recorded preset is "import", not the "mrpack" of the request; an imported mods folder is
  // recorded the same way.
  EXPECT_EQ(meta.preset, "import");
  EXPECT_EQ(meta.fabric_loader, "0.16.9");
  // Only the mod gets a content entry. The checked text file came from the same pack index but
  // belongs to no catalogue project.
  ASSERT_EQ(meta.content.size(), 1u);
  EXPECT_EQ(meta.content.at("mods/packmod-2.0.jar").project_id, "PKM");
  EXPECT_EQ(record::parse_json(call("list_instances").json).size(), 1u);
}

TEST_F(InstanceLifecycle, ModsFolderBringsKnownModsAsCatalogueBuilds) {
  // Known with a 1.21.1 build, known without one, and unknown.
  const std::string old_known = test::JarBuilder("known", "0.9").bytes();
  catalogue.add_project(test::fake_project("KNW", "known", "mod", "Known"));
  // KNW has two versions: the user's jar is the 0.9 build for 1.20.1, and 1.0 is the build for
  // 1.21.1. The old jar identifies the project, and the instance then gets the newer build instead
  // of a copy of the user's file.
  auto newer = test::fake_version("KNW-2", "KNW", "release", {"1.21.1"});
  newer["files"] = {catalogue.host_file("known-1.0.jar", test::JarBuilder("known", "1.0").bytes())};
  catalogue.add_version(newer);
  auto older = test::fake_version("KNW-1", "KNW", "release", {"1.20.1"});
  older["files"] = {catalogue.host_file("known-0.9.jar", old_known)};
  catalogue.add_version(older);
  const std::string stale = test::JarBuilder("stale", "1").bytes();
  catalogue.add_project(test::fake_project("STL", "stale", "mod", "Stale"));
  // STL is recognised by its jar but has no build for 1.21.1, so there is nothing the import could
  // install for it.
  auto stale_v = test::fake_version("STL-1", "STL", "release", {"1.20.1"});
  stale_v["files"] = {catalogue.host_file("stale-1.jar", stale)};
  catalogue.add_version(stale_v);

  const fs::path source = scratch / "other-mods";
  test::write_file(source / "known.jar", old_known);
  test::write_file(source / "known-copy.jar.disabled", old_known);  // the same mod, switched off
  test::write_file(source / "stale.jar", stale);
  test::write_file(source / "unknown.jar", test::JarBuilder("unknown", "1").bytes());
  test::write_file(source / "notes.txt", "not a jar");
  // A directory whose name ends in .jar is no mod. Like notes.txt it is left out without a mention
  // in the report.
  test::write_file(source / "folder.jar" / "inside.txt", "a folder");

  const auto done = create_from("Folder Mods", "folder", source);
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["result"]["report"]["skipped"], nlohmann::json::array());
  // The two kinds of leftovers are named differently: a jar the catalogue does not know by its
  // file name, a known project without a fitting build by its project id.
  EXPECT_EQ(done["result"]["report"]["unmatched_files"], nlohmann::json::array({"unknown.jar", "STL"}));
  const fs::path folder = files::instance_dir(dir.path(), "folder-mods");
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.preset, "import");
  EXPECT_EQ(meta.content.at("mods/known-1.0.jar").project_id, "KNW");
  EXPECT_FALSE(meta.content.contains("mods/stale-1.jar"));
  std::set<std::string> mods;
  for (const auto& e : fs::directory_iterator(folder / "mods")) mods.insert(e.path().filename().string());
  // The known mod is there once, although the source held it twice. Unlike a pack, a folder import
  // also gets Fabric API and the launcher's client.
  EXPECT_EQ(mods, (std::set<std::string>{"known-1.0.jar", "fabric-api-1.0.jar", "tarnwick-client-1.21.1.jar"}));
  // One lookup for the two copies of the known jar.
  for (const auto& r : catalogue.requests()) {
    if (r.path != "/v2/version_files") continue;
    // Four jars were looked at, but the two known ones have the same bytes and so the same hash.
    // That leaves three: known, stale and unknown.
    EXPECT_EQ(record::parse_json(r.body)["hashes"].size(), 3u) << r.body;
  }

  // The source folder does not exist, so the job fails with the path in its message, and the
  // folder check below shows that no instance was left behind.
  const auto missing = create_from("Missing", "folder", scratch / "nowhere");
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"].get<std::string>().rfind("read " + (scratch / "nowhere").string() + ": ", 0), 0u)
      << missing.dump();
  EXPECT_EQ(instance_folders(), std::set<std::string>{"folder-mods"});
}

TEST_F(InstanceLifecycle, CatalogueModpackBecomesAnInstance) {
  // The harness registers the instance commands; install_modpack needs the catalogue's commands in
  // the table as well.
  register_catalogue_commands(table);
  const std::string mod = "pack mod";
  const fs::path pack = write_pack(pack_index({hosted("mods/m.jar", mod, "/d/m.jar")}),
                                   {{"overrides/options.txt", "pack options"}});
  catalogue.add_project(test::fake_project("PACK", "cool-pack", "modpack", "Cool Pack"));
  auto v = test::fake_version("PACK-1", "PACK", "release", {"1.21.1"});
  // The finished pack file is served as the version's download, so the command goes through the
  // catalogue first and then through the same kind of import as a local pack.
  v["files"] = {catalogue.host_file("cool-pack-1.mrpack", test::read_file(pack))};
  catalogue.add_version(v);

  const auto done = done_of(call("install_modpack", R"({"projectId":"PACK","title":"Cool Pack"})"));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["result"].dump(), R"({"instance_id":"cool-pack","report":{"skipped":[],"unmatched_files":[]}})");
  const fs::path folder = files::instance_dir(dir.path(), "cool-pack");
  EXPECT_EQ(test::read_file(folder / "mods" / "m.jar"), mod);
  EXPECT_EQ(test::read_file(folder / "options.txt"), "pack options");
  EXPECT_EQ(instance::read_instance_meta(folder).memory_mb, 3072u);
  // The downloaded pack must not be left in the cache. is_empty throws for a missing path, so the
  // cache folder itself has to exist.
  EXPECT_TRUE(fs::is_empty(files::cache_dir(dir.path())));
  const auto rows = record::parse_json(call("list_instances").json);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Cool Pack");

  // A title with control characters names the instance without them.
  const auto again =
      done_of(call("install_modpack", nlohmann::json{{"projectId", "PACK"}, {"title", " Cool\x1b[2J\nPack\x7f "}}.dump()));
  ASSERT_EQ(again["ok"], true) << again.dump();
  const std::string id = again["result"]["instance_id"];
  EXPECT_EQ(instance::read_instance_meta(files::instance_dir(dir.path(), id)).name, "Cool[2JPack");
}

// An installed-looking instance whose record names 1.21.1 with Fabric 0.16.9.
fs::path make_instance(const fs::path& data, const std::string& id) {
  const fs::path folder = files::instance_dir(data, id);
  fs::create_directories(folder);
  auto meta = instance::new_instance_meta(id, "Old Name", "1.21.1", "0.16.9", "blank", 4096, {});
  // An empty diagnosis is enough to mark a crash as recorded, which lets the repair tests see
  // whether it was cleared or kept. No launch spec is written here, only the meta record.
  meta.last_crash = instance::Diagnosis{};
  instance::write_instance_meta(folder, meta);
  return folder;
}

TEST_F(InstanceLifecycle, RepairReinstallsSyncsTheClientAndReportsDamagedJars) {
  const fs::path folder = make_instance(dir.path(), "a");
  fs::create_directories(folder / "mods");
  test::JarBuilder("good", "1").write(folder / "mods" / "good.jar");
  test::write_file(folder / "mods" / "empty.jar", "");
  // The folder mixes what the repair has to tell apart. An empty file, plain text and a directory
  // named like a jar count as damaged. The outdated client jar is replaced and not reported, and
  // Caps.JAR is not reported although it holds text, because only the lower-case ending is looked
  // at.
  test::write_file(folder / "mods" / "text.jar", "plain text that is no archive at all");
  fs::create_directories(folder / "mods" / "dir.jar");
  test::write_file(folder / "mods" / "tarnwick-client-1.20.jar", "stale");
  test::write_file(folder / "mods" / "Caps.JAR", "text");
  test::write_file(folder / ".cache" / "appcds" / "game.jsa", "archive");
  test::write_file(folder / "saves" / "w" / "level.dat", "world");
  // A change made while the install runs must survive the repair's write.
  const std::string profile = R"({"id":"fabric-loader-0.16.9-1.21.1","mainClass":"Knot","libraries":[]})";
  // The handler runs when the install asks for the Fabric profile, in the middle of the job, and
  // edits the record through the same locks. If the repair wrote back a copy it had read before
  // the install, both the favourite mark and the new name would be lost.
  server.route("GET", "/v2/versions/loader/1.21.1/0.16.9/profile/json", [&](const test::RecordedRequest&) {
    instance::update_instance_meta(app->record_locks, dir.path(), "a", [](instance::InstanceMeta& m) {
      m.favorite = true;
      m.name = "Renamed meanwhile";
    });
    return test::Reply::text(profile);
  });

  const auto done = done_of(call("repair_instance", R"({"id":"a"})"));
  ASSERT_EQ(done["ok"], true) << done.dump();
  // The label was made when the job began, so it shows the name from before the change.
  EXPECT_EQ(done["label"], "Repairing Old Name");
  std::vector<std::string> expected;
  // The repair lists damaged jars in the order the directory gives them, which is unspecified. The
  // expected list is therefore built by walking the same directory instead of being written out.
  for (const auto& e : fs::directory_iterator(folder / "mods")) {
    const std::string n = e.path().filename().string();
    if (n == "empty.jar" || n == "text.jar" || n == "dir.jar") expected.push_back(n);
  }
  EXPECT_EQ(done["result"]["broken_mods"], nlohmann::json(expected));
  // The file count is the size of the index in the spec that the repair has just written.
  EXPECT_EQ(done["result"]["files"], instance::read_instance_spec(folder).index.size());
  EXPECT_GT(done["result"]["files"].get<std::size_t>(), 0u);

  const auto meta = instance::read_instance_meta(folder);
  EXPECT_FALSE(meta.last_crash.has_value());
  EXPECT_TRUE(meta.favorite);
  EXPECT_EQ(meta.name, "Renamed meanwhile");
  // The record started with no content at all, so this entry comes from the repair's own install.
  EXPECT_EQ(meta.content.at("mods/fabric-api-1.0.jar").project_id, "P7dR8mSH");
  EXPECT_FALSE(fs::exists(folder / "mods" / "tarnwick-client-1.20.jar"));
  EXPECT_FALSE(fs::exists(folder / ".cache" / "appcds"));
  // The repair clears the cached archive above but must leave the player's worlds as they are.
  EXPECT_EQ(test::read_file(folder / "saves" / "w" / "level.dat"), "world");
  EXPECT_TRUE(fs::exists(folder / "mods" / "empty.jar"));  // reported, never removed
  EXPECT_EQ(hooks->stops.load(), 1);
}

TEST_F(InstanceLifecycle, FailedRepairKeepsTheLastCrash) {
  const fs::path folder = make_instance(dir.path(), "a");
  // Without the Fabric profile the install cannot finish. The crash note may be cleared only after
  // a successful install, or a failed repair would hide the last problem.
  server.route("GET", "/v2/versions/loader/1.21.1/0.16.9/profile/json", test::Reply::text("", 404));
  const auto done = done_of(call("repair_instance", R"({"id":"a"})"));
  EXPECT_EQ(done["ok"], false);
  EXPECT_TRUE(instance::read_instance_meta(folder).last_crash.has_value());
}

TEST_F(InstanceLifecycle, RepairAndDeleteRefuseWhileTheGameRunsOrStarts) {
  const fs::path folder = make_instance(dir.path(), "a");
  for (const char* table_name : {"running", "starting"}) {
    SCOPED_TRACE(table_name);
    if (std::string(table_name) == "running") {
      // The entry holds a null game, so the refusal depends only on the id being in the table, not
      // on the game behind it.
      app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
    } else {
      // The running table is emptied first, so that the second round is refused because of the
      // launching ids alone.
      app->games.running_games.with([](auto& games) { games.clear(); });
      app->games.launching_ids.with([](auto& ids) { ids.insert("a"); });
    }
    EXPECT_EQ(error_of(call("repair_instance", R"({"id":"a"})")), "Close the game first.");
    EXPECT_EQ(error_of(call("delete_instance", R"({"id":"a"})")), "Close the game first.");
  }
  EXPECT_EQ(hooks->stops.load(), 0);  // the warm game keeps running
  EXPECT_TRUE(sink.named("task-done").empty());
  EXPECT_TRUE(fs::exists(folder / "tarnwick.json"));
}

TEST_F(InstanceLifecycle, RepairOfAMissingRecordRepliesTheReadError) {
  for (const char* id : {"ghost", ".."}) {
    // The expected path comes from the same instance_dir the launcher uses, so the test holds for
    // ".." too without knowing which folder that id is turned into.
    const std::string folder = files::instance_dir(dir.path(), id).string();
    EXPECT_EQ(error_of(call("repair_instance", nlohmann::json{{"id", id}}.dump())).rfind("no tarnwick.json in " + folder + ": ", 0), 0u);
  }
  EXPECT_EQ(hooks->stops.load(), 2);  // stopped before the read, and stays stopped
  // The record is read before a job starts, so the error is in the reply and no task-done event
  // follows.
  EXPECT_TRUE(sink.named("task-done").empty());
}

TEST_F(InstanceLifecycle, DeleteMovesTheFolderToTheTrash) {
  const fs::path folder = make_instance(dir.path(), "a");
  test::write_file(folder / "saves" / "w" / "level.dat", "world");
  const Answer r = call("delete_instance", R"({"id":"a"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_FALSE(fs::exists(folder));
  // This is the layout of the freedesktop trash: the folder itself goes under files, and a
  // .trashinfo of the same name under info keeps its old path, which a file manager needs to
  // restore it.
  const fs::path trash = home / "data" / "Trash";
  EXPECT_EQ(test::read_file(trash / "files" / "a" / "saves" / "w" / "level.dat"), "world");
  const std::string info = test::read_file(trash / "info" / "a.trashinfo");
  // The check stops right after "DeletionDate=", because the time differs with each run.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + folder.string() + "\nDeletionDate=", 0), 0u) << info;
  EXPECT_EQ(call("list_instances").json, "[]");
  EXPECT_EQ(hooks->stops.load(), 1);

  // An instance already deleted, a parent path and an id that never existed all get the same
  // answer, so deleting twice is a plain error and not a crash.
  for (const char* id : {"a", "..", "ghost"})
    EXPECT_EQ(error_of(call("delete_instance", nlohmann::json{{"id", id}}.dump())),
              "the instance folder is no longer there");
  EXPECT_FALSE(fs::exists(dir / "instances" / ".not-an-instance"));
}

TEST_F(InstanceLifecycle, DeleteReportsATrashThatRefusesTheMove) {
  make_instance(dir.path(), "a");
  fs::create_directories(home / "data");
  // A regular file in this place keeps the trash folders from being made, so the move has to fail.
  test::write_file(home / "data" / "Trash", "a file where the trash belongs");
  const std::string error = error_of(call("delete_instance", R"({"id":"a"})"));
  EXPECT_EQ(error.rfind("move the instance to the Trash: ", 0), 0u) << error;
  // After the failed move the instance is still in its place with its record, so it can be used or
  // deleted again.
  EXPECT_TRUE(fs::exists(files::instance_dir(dir.path(), "a") / "tarnwick.json"));
  EXPECT_EQ(hooks->stops.load(), 1);  // stopped even though the move failed
}

// It answers only for a folder named "a", so a preset in the view also proves that the right
// instance folder was handed over.
struct PresetHooks : launch::GameReadings {
  std::optional<std::string> detect_graphics_preset(const fs::path& instance_dir) override {
    if (instance_dir.filename() == "a") return "competitive";
    return std::nullopt;
  }
};

TEST_F(InstanceLifecycle, ViewShowsThePresetTheDiagnosticsRecognise) {
  const fs::path folder = make_instance(dir.path(), "a");
  instance::InstanceSpec spec;
  // make_instance leaves the launch spec out, so a default one is added before the view is asked
  // for.
  instance::write_instance_spec(folder, spec);
  // With the fixture's own hooks no preset is recognised, and the member is then present as null.
  EXPECT_TRUE(record::parse_json(call("get_instance", R"({"id":"a"})").json)["graphics_preset"].is_null());
  // The same data directory with the diagnostics' readings plugged in.
  app = std::make_unique<App>(dir.path(), lifecycle_settings(), std::vector<client::ClientJar>{}, nullptr,
                              test::services_of(std::make_shared<PresetHooks>(), test::services_of(hooks)));
  // The files on disk are unchanged since the first call; only the services differ, so the preset
  // can come only from the new hook.
  EXPECT_EQ(record::parse_json(call("get_instance", R"({"id":"a"})").json)["graphics_preset"], "competitive");
}

}  // namespace
}  // namespace tw::app
