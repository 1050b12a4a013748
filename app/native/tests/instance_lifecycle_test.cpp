// Creating, repairing and deleting instances through the commands, against
// local fakes of the game, Fabric, Java and catalogue services.

#include "instance_harness.hpp"
#include "instances/commands.hpp"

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

namespace fs = std::filesystem;
using Answer = test::CommandAnswer;

// The fakes beside the harness's: built before the launcher state and gone
// after it, with the client jar in place before the state lists it.
struct LifecycleFakes {
  test::TempDir scratch;
  test::TempDir home;
  test::ScopedEnv xdg{"XDG_DATA_HOME", (home / "data").string()};
  test::FakeModrinth catalogue;
  fs::path client_jar = scratch / "tarnwick-client-1.21.1.jar";

  LifecycleFakes() { test::JarBuilder("tarnwick", "1.0").write(client_jar); }
};

files::Settings lifecycle_settings() {
  files::Settings settings;
  settings.default_memory_mb = 3072;
  return settings;
}

struct InstanceLifecycle : LifecycleFakes, test::InstanceHarness {
  InstanceLifecycle() : test::InstanceHarness(lifecycle_settings(), {{"1.21.1", client_jar}}) {
    app->endpoints.adoptium = server.base_url();
    app->endpoints.modrinth = catalogue.api();
    serve_game();
    serve_java();
    add_mod("P7dR8mSH", "fabric-api");
  }

  // Minecraft 1.21.1 with no libraries and no assets, and Fabric 0.16.9 as
  // the newest stable loader.
  void serve_game() {
    const std::string jar = "client jar bytes";
    const std::string index = R"({"objects":{}})";
    const nlohmann::json version = {
        {"id", "1.21.1"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assetIndex",
         {{"id", "17"}, {"sha1", test::sha1_hex(index)}, {"size", index.size()}, {"url", server.url("/index.json")}}},
        {"downloads",
         {{"client", {{"sha1", test::sha1_hex(jar)}, {"size", jar.size()}, {"url", server.url("/client.jar")}}}}},
        {"libraries", nlohmann::json::array()},
        {"type", "release"}};
    const std::string version_text = version.dump();
    const nlohmann::json manifest = {
        {"latest", nlohmann::json::object()},
        {"versions",
         {{{"id", "1.21.1"}, {"type", "release"}, {"url", server.url("/1.21.1.json")},
           {"sha1", test::sha1_hex(version_text)}, {"releaseTime", "2024"}}}}};
    server.route("GET", "/mc/game/version_manifest_v2.json", test::Reply::text(manifest.dump()));
    server.route("GET", "/1.21.1.json", test::Reply::text(version_text));
    server.route("GET", "/index.json", test::Reply::text(index));
    server.route("GET", "/client.jar", test::Reply::text(jar));
    server.route("GET", "/v2/versions/loader/1.21.1",
                 test::Reply::text(R"([{"loader":{"version":"0.17.0-beta","stable":false}},
                                      {"loader":{"version":"0.16.9","stable":true}}])"));
    server.route("GET", "/v2/versions/loader/1.21.1/0.16.9/profile/json",
                 test::Reply::text(R"({"id":"fabric-loader-0.16.9-1.21.1","mainClass":"Knot","libraries":[]})"));
  }

  void serve_java() {
    const fs::path file = scratch / "jre.tar.gz";
    test::write_tar_gz(file, test::fake_jre_entries("jdk-21.0.5-jre", "21.0.5"));
    const std::string bytes = test::read_file(file);
    server.route("GET", "/files/jre.tar.gz", test::Reply{200, {}, bytes});
    const nlohmann::json asset = {{"release_name", "jdk-21.0.5"},
                                  {"binary",
                                   {{"package",
                                     {{"checksum", test::sha256_hex(bytes)},
                                      {"link", server.url("/files/jre.tar.gz")},
                                      {"name", "OpenJDK21U-jre.tar.gz"},
                                      {"size", bytes.size()}}}}}};
    server.route("GET", "/v3/assets/latest/21/hotspot", test::Reply{200, {}, nlohmann::json::array({asset}).dump()});
  }

  // A catalogue mod with one 1.21.1 Fabric release, a real jar.
  void add_mod(const std::string& id, const std::string& slug) {
    catalogue.add_project(test::fake_project(id, slug, "mod", slug + " title"));
    auto v = test::fake_version(id + "-1", id, "release", {"1.21.1"});
    v["files"] = {catalogue.host_file(slug + "-1.0.jar", test::JarBuilder(slug, "1.0").bytes())};
    catalogue.add_version(v);
  }

  std::set<std::string> instance_folders() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "instances", ec)) out.insert(e.path().filename().string());
    return out;
  }

  std::string create(const std::string& name, const std::string& minecraft, const std::string& preset) {
    const Answer r = call("create_instance", nlohmann::json{{"req", {{"name", name}, {"minecraft", minecraft},
                                                                     {"preset", preset}}}}.dump());
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  }
};

TEST_F(InstanceLifecycle, BlankInstanceIsInstalledWithTheClientAndListed) {
  const auto done = done_of(Answer{true, create("  My World ", "1.21.1", "blank")});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["label"], "Creating My World");
  EXPECT_EQ(done["result"].dump(), R"({"instance_id":"my-world","report":{"skipped":[],"unmatched_files":[]}})");

  const fs::path folder = files::instance_dir(dir.path(), "my-world");
  const auto meta = instance::read_instance_meta(folder);
  EXPECT_EQ(meta.name, "My World");
  EXPECT_EQ(meta.preset, "blank");
  EXPECT_EQ(meta.minecraft, "1.21.1");
  EXPECT_EQ(meta.fabric_loader, "0.16.9");
  EXPECT_EQ(meta.memory_mb, 3072u);
  EXPECT_EQ(meta.content.at("mods/fabric-api-1.0.jar").project_id, "P7dR8mSH");
  EXPECT_EQ(test::read_file(folder / "mods" / "tarnwick-client-1.21.1.jar"), test::read_file(client_jar));
  EXPECT_EQ(instance::read_instance_spec(folder).fabric_loader, "0.16.9");

  const auto rows = record::parse_json(call("list_instances").json);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "my-world");
  EXPECT_EQ(rows[0]["mod_count"], 1);  // the client jar is the launcher's own
}

TEST_F(InstanceLifecycle, OptimizedInstanceNamesThePresetModsItCouldNotGet) {
  add_mod("SOD", "sodium");
  add_mod("LIT", "lithium");
  const auto done = done_of(Answer{true, create("Fast", "1.21.1", "optimized")});
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["result"]["report"]["skipped"],
            nlohmann::json::array({"ferrite-core", "entityculling", "immediatelyfast"}));
  const auto meta = instance::read_instance_meta(files::instance_dir(dir.path(), "fast"));
  EXPECT_EQ(meta.preset, "optimized");
  EXPECT_EQ(meta.content.size(), 3u);  // sodium, lithium and Fabric API
}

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
  EXPECT_NE(id_a, id_b);
  EXPECT_EQ(instance_folders(), (std::set<std::string>{id_a, id_b}));
  for (const auto& id : {id_a, id_b}) EXPECT_EQ(instance::read_instance_meta(files::instance_dir(dir.path(), id)).id, id);
  EXPECT_EQ(record::parse_json(call("list_instances").json).size(), 2u);
}

TEST_F(InstanceLifecycle, FailedInstallLeavesNoFolder) {
  server.route("GET", "/client.jar", test::Reply::text("", 500));
  const auto done = done_of(Answer{true, create("Broken", "1.21.1", "blank")});
  EXPECT_EQ(done["ok"], false);
  EXPECT_EQ(done["error"].get<std::string>().rfind("download failed: " + server.url("/client.jar"), 0), 0u)
      << done.dump();
  EXPECT_EQ(instance_folders(), std::set<std::string>{});
  EXPECT_EQ(call("list_instances").json, "[]");
}

TEST_F(InstanceLifecycle, RequestsAreCheckedBeforeAJobStarts) {
  struct Case {
    nlohmann::json req;
    std::string error;  // a prefix of the reply
  };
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
  EXPECT_TRUE(sink.named("task-done").empty());
}

TEST_F(InstanceLifecycle, PackSourcesStartAJobThatRefusesBeforeMakingAFolder) {
  const Answer pack = call("create_instance", R"({"req":["Pack","1.21.1","mrpack",""]})");
  const auto done = done_of(pack);
  EXPECT_EQ(done["ok"], false);
  EXPECT_EQ(done["error"], "Creating an instance from a modpack file is not supported yet.");
  const auto folder = done_of(call("create_instance", R"({"req":{"name":"F","minecraft":"1.21.1","preset":"folder","path":"/x"}})"));
  EXPECT_EQ(folder["error"], "Creating an instance from a mods folder is not supported yet.");
  EXPECT_EQ(instance_folders(), std::set<std::string>{});
}

// An installed-looking instance whose record names 1.21.1 with Fabric 0.16.9.
fs::path make_instance(const fs::path& data, const std::string& id) {
  const fs::path folder = files::instance_dir(data, id);
  fs::create_directories(folder);
  auto meta = instance::new_instance_meta(id, "Old Name", "1.21.1", "0.16.9", "blank", 4096, {});
  meta.last_crash = instance::Diagnosis{};
  instance::write_instance_meta(folder, meta);
  return folder;
}

TEST_F(InstanceLifecycle, RepairReinstallsSyncsTheClientAndReportsDamagedJars) {
  const fs::path folder = make_instance(dir.path(), "a");
  fs::create_directories(folder / "mods");
  test::JarBuilder("good", "1").write(folder / "mods" / "good.jar");
  test::write_file(folder / "mods" / "empty.jar", "");
  test::write_file(folder / "mods" / "text.jar", "plain text that is no archive at all");
  fs::create_directories(folder / "mods" / "dir.jar");
  test::write_file(folder / "mods" / "tarnwick-client-1.20.jar", "stale");
  test::write_file(folder / "mods" / "Caps.JAR", "text");
  test::write_file(folder / ".cache" / "appcds" / "game.jsa", "archive");
  test::write_file(folder / "saves" / "w" / "level.dat", "world");
  // A change made while the install runs must survive the repair's write.
  const std::string profile = R"({"id":"fabric-loader-0.16.9-1.21.1","mainClass":"Knot","libraries":[]})";
  server.route("GET", "/v2/versions/loader/1.21.1/0.16.9/profile/json", [&](const test::RecordedRequest&) {
    instance::update_instance_meta(app->record_locks, dir.path(), "a", [](instance::InstanceMeta& m) {
      m.favorite = true;
      m.name = "Renamed meanwhile";
    });
    return test::Reply::text(profile);
  });

  const auto done = done_of(call("repair_instance", R"({"id":"a"})"));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["label"], "Repairing Old Name");
  std::vector<std::string> expected;
  for (const auto& e : fs::directory_iterator(folder / "mods")) {
    const std::string n = e.path().filename().string();
    if (n == "empty.jar" || n == "text.jar" || n == "dir.jar") expected.push_back(n);
  }
  EXPECT_EQ(done["result"]["broken_mods"], nlohmann::json(expected));
  EXPECT_EQ(done["result"]["files"], instance::read_instance_spec(folder).index.size());
  EXPECT_GT(done["result"]["files"].get<std::size_t>(), 0u);

  const auto meta = instance::read_instance_meta(folder);
  EXPECT_FALSE(meta.last_crash.has_value());
  EXPECT_TRUE(meta.favorite);
  EXPECT_EQ(meta.name, "Renamed meanwhile");
  EXPECT_EQ(meta.content.at("mods/fabric-api-1.0.jar").project_id, "P7dR8mSH");
  EXPECT_FALSE(fs::exists(folder / "mods" / "tarnwick-client-1.20.jar"));
  EXPECT_FALSE(fs::exists(folder / ".cache" / "appcds"));
  EXPECT_EQ(test::read_file(folder / "saves" / "w" / "level.dat"), "world");
  EXPECT_TRUE(fs::exists(folder / "mods" / "empty.jar"));  // reported, never removed
  EXPECT_EQ(hooks->stops.load(), 1);
}

TEST_F(InstanceLifecycle, FailedRepairKeepsTheLastCrash) {
  const fs::path folder = make_instance(dir.path(), "a");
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
      app->running_games.with([](auto& games) { games["a"] = nullptr; });
    } else {
      app->running_games.with([](auto& games) { games.clear(); });
      app->launching_ids.with([](auto& ids) { ids.insert("a"); });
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
    const std::string folder = files::instance_dir(dir.path(), id).string();
    EXPECT_EQ(error_of(call("repair_instance", nlohmann::json{{"id", id}}.dump())).rfind("no tarnwick.json in " + folder + ": ", 0), 0u);
  }
  EXPECT_EQ(hooks->stops.load(), 2);  // stopped before the read, and stays stopped
  EXPECT_TRUE(sink.named("task-done").empty());
}

TEST_F(InstanceLifecycle, DeleteMovesTheFolderToTheTrash) {
  const fs::path folder = make_instance(dir.path(), "a");
  test::write_file(folder / "saves" / "w" / "level.dat", "world");
  const Answer r = call("delete_instance", R"({"id":"a"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  EXPECT_FALSE(fs::exists(folder));
  const fs::path trash = home / "data" / "Trash";
  EXPECT_EQ(test::read_file(trash / "files" / "a" / "saves" / "w" / "level.dat"), "world");
  const std::string info = test::read_file(trash / "info" / "a.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + folder.string() + "\nDeletionDate=", 0), 0u) << info;
  EXPECT_EQ(call("list_instances").json, "[]");
  EXPECT_EQ(hooks->stops.load(), 1);

  for (const char* id : {"a", "..", "ghost"})
    EXPECT_EQ(error_of(call("delete_instance", nlohmann::json{{"id", id}}.dump())),
              "the instance folder is no longer there");
  EXPECT_FALSE(fs::exists(dir / "instances" / ".not-an-instance"));
}

TEST_F(InstanceLifecycle, DeleteReportsATrashThatRefusesTheMove) {
  make_instance(dir.path(), "a");
  fs::create_directories(home / "data");
  test::write_file(home / "data" / "Trash", "a file where the trash belongs");
  const std::string error = error_of(call("delete_instance", R"({"id":"a"})"));
  EXPECT_EQ(error.rfind("move the instance to the Trash: ", 0), 0u) << error;
  EXPECT_TRUE(fs::exists(files::instance_dir(dir.path(), "a") / "tarnwick.json"));
  EXPECT_EQ(hooks->stops.load(), 1);  // stopped even though the move failed
}

struct PresetHooks : launch::GameReadings {
  std::optional<std::string> detect_graphics_preset(const fs::path& instance_dir) override {
    if (instance_dir.filename() == "a") return "competitive";
    return std::nullopt;
  }
};

TEST_F(InstanceLifecycle, ViewShowsThePresetTheDiagnosticsRecognise) {
  const fs::path folder = make_instance(dir.path(), "a");
  instance::InstanceSpec spec;
  instance::write_instance_spec(folder, spec);
  EXPECT_TRUE(record::parse_json(call("get_instance", R"({"id":"a"})").json)["graphics_preset"].is_null());
  // The same data directory with the diagnostics' readings plugged in.
  app = std::make_unique<App>(dir.path(), lifecycle_settings(), std::vector<client::ClientJar>{}, nullptr,
                              test::services_of(std::make_shared<PresetHooks>(), test::services_of(hooks)));
  EXPECT_EQ(record::parse_json(call("get_instance", R"({"id":"a"})").json)["graphics_preset"], "competitive");
}

}  // namespace
}  // namespace tw::app
