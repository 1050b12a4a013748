#include "commands/content/commands.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "command_calls.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "files/run_mark.hpp"
#include "instance/content_plan.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "commands/instances/commands.hpp"
#include "content/inventory.hpp"
#include "record/json_value.hpp"
#include "support/digest.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;
using test::fake_dependency;
using test::fake_project;
using test::fake_version;

struct ContentInstall : test::CommandState {
  test::FakeModrinth fake;
  fs::path folder = files::instance_dir(dir.path(), "a");

  ContentInstall() {
    start({.web = test::web_client()});
    app->endpoints.modrinth = fake.api();
    register_content_commands(table);
    register_instance_commands(table);
    fs::create_directories(folder);
    auto meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
    meta.created_ms = 1;
    instance::write_instance_meta(folder, meta);
  }

  instance::InstanceMeta meta() const { return instance::read_instance_meta(folder); }
  // A project installed: on record, its file in the folder.
  void put_on_record(const std::string& key, const std::string& project) {
    test::write_file(folder / key, project + " old bytes");
    auto m = meta();
    m.content[key] = {project, project + "-old", "old", project, std::nullopt, ContentKind::mod};
    instance::write_instance_meta(folder, m);
  }

  // A project with one release for 1.21.1 and `loader`, whose one file is
  // `file` holding `bytes`.
  nlohmann::json add(const std::string& id, const std::string& slug, const std::string& type,
                     const std::string& loader, const std::string& file, const std::string& bytes,
                     std::vector<nlohmann::json> deps = {}) {
    fake.add_project(fake_project(id, slug, type, "Title " + slug));
    auto v = fake_version(id + "-1", id, "release", {"1.21.1"}, {loader});
    v["files"] = {fake.host_file(file, bytes)};
    v["dependencies"] = std::move(deps);
    fake.add_version(v);
    return v;
  }
  // What a killed run's install left beside the record: its plan of the
  // entries under `keys`, as the record holds them now.
  void plant_killed_plan(const std::vector<std::string>& keys) {
    const std::string gone = files::run_token() == "tw00000000000000ff" ? "tw00000000000000fe" : "tw00000000000000ff";
    const auto m = meta();
    instance::PlannedEntries plan;
    for (const auto& key : keys) plan.emplace(key, instance::planned_entry(folder, key, m.content.at(key)));
    instance::write_content_plan(folder, gone, plan);
  }
  // Starts the install of `args` held at its first question to the
  // catalogue (after its read of the record), runs the start-up sweep in that
  // window and gives the install's end.
  nlohmann::json install_racing_the_sweep(const std::string& args) {
    fake.http().fault("GET", "/v2/project/", test::Fault::delay(std::chrono::milliseconds(1500)).first(1));
    const auto started = call("install_project", args);
    EXPECT_TRUE(started.ok);
    if (!started.ok) return nlohmann::json{{"ok", false}};
    for (int i = 0; i < 1000 && fake.request_lines().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fake.request_lines().empty());
    sweep_startup_leftovers(dir.path(), {.records = &app->record_locks});
    return done_of(started);
  }
  std::vector<std::string> file_requests() const {
    std::vector<std::string> out;
    for (const auto& line : fake.request_lines())
      if (line.starts_with("GET /files/")) out.push_back(line);
    return out;
  }
};

TEST_F(ContentInstall, AShaderPackGetsIrisFirstAndSodiumOnRecordIsLeftOut) {
  put_on_record("mods/sodium-old.jar", "SODIUM");
  add("SODIUM", "sodium", "mod", "fabric", "sodium.jar", "sodium bytes");
  add("IRIS", "iris", "mod", "fabric", "iris.jar", "iris bytes", {fake_dependency("SODIUM")});
  add("COMP", "complementary", "shader", "iris", "comp.zip", "shader bytes");

  const auto done = done_of(call(
      "install_project", R"({"id":"a","projectId":"complementary","title":"My Shaders","kind":"shader"})"));
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["label"], "Adding My Shaders");
  EXPECT_EQ(done["result"].dump(), R"({"instance_id":"a","skipped":[]})");
  EXPECT_EQ(hooks->stops.load(), 1);

  EXPECT_EQ(test::read_file(folder / "mods" / "iris.jar"), "iris bytes");
  EXPECT_EQ(test::read_file(folder / "shaderpacks" / "comp.zip"), "shader bytes");
  EXPECT_FALSE(fs::exists(folder / "mods" / "sodium.jar"));
  const auto lines = fake.request_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("GET /v2/project/iris/version?")) << lines.front();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.find("SODIUM") != l.npos; }), 0);

  const auto m = meta();
  ASSERT_EQ(m.content.size(), 3u);
  EXPECT_EQ(m.content.at("mods/iris.jar").title, "Title iris");
  EXPECT_EQ(m.content.at("shaderpacks/comp.zip").kind, ContentKind::shader);
  EXPECT_EQ(m.content.at("shaderpacks/comp.zip").version_id, "COMP-1");
}

TEST_F(ContentInstall, WrongBytesFailTheJobAndLeaveTheRecordAsItWas) {
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes");
  fake.http().route("GET", "/files/mod.jar", test::Reply::text("other bytes"));
  const std::string before = test::read_file(folder / "tarnwick.json");
  const auto done = done_of(call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})"));
  EXPECT_FALSE(done["ok"].get<bool>());
  EXPECT_TRUE(done["error"].get<std::string>().starts_with("download failed: ")) << done.dump();
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), before);
  EXPECT_FALSE(fs::exists(folder / "mods" / "mod.jar"));
}

TEST_F(ContentInstall, AnUnresolvableDependencyFailsBeforeAnyFileIsFetched) {
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes", {fake_dependency("GONE")});
  const std::string before = test::read_file(folder / "tarnwick.json");
  const auto done = done_of(call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})"));
  EXPECT_FALSE(done["ok"].get<bool>());
  EXPECT_TRUE(done["error"].get<std::string>().starts_with("Modrinth project GONE: ")) << done.dump();
  EXPECT_TRUE(file_requests().empty());
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), before);
}

TEST_F(ContentInstall, AChosenVersionIsFetchedByIdWithoutFilters) {
  auto v = add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes");
  auto older = fake_version("MOD-0", "MOD", "release", {"1.20.1"}, {"quilt"});
  older["files"] = {fake.host_file("mod-0.jar", "old bytes")};
  fake.add_version(older);
  const auto done = done_of(call(
      "install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod","versionId":"MOD-0"})"));
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(test::read_file(folder / "mods" / "mod-0.jar"), "old bytes");
  EXPECT_EQ(fake.request_lines().front(), "GET /v2/version/MOD-0");
  EXPECT_EQ(meta().content.at("mods/mod-0.jar").version_id, "MOD-0");

  // The project is on record now: a second install fetches nothing and succeeds.
  fake.clear_requests();
  const std::string before = test::read_file(folder / "tarnwick.json");
  const auto again = done_of(call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})"));
  EXPECT_EQ(again["result"].dump(), R"({"instance_id":"a","skipped":[]})");
  EXPECT_TRUE(file_requests().empty());
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), before);
}

TEST_F(ContentInstall, AChangeMadeWhileTheFilesDownloadStays) {
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes");
  fake.http().fault("GET", "/files/", test::Fault::delay(std::chrono::milliseconds(800)));
  const auto started = call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})");
  ASSERT_TRUE(started.ok);
  for (int i = 0; i < 200 && file_requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(file_requests().size(), 1u);
  ASSERT_TRUE(call("set_favorite", R"({"id":"a","favorite":true})").ok);
  const auto done = done_of(started);
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  const auto m = meta();
  EXPECT_TRUE(m.favorite);
  EXPECT_TRUE(m.content.contains("mods/mod.jar"));
}

// What a launcher killed part-way leaves on disk: while the files download
// and once they are placed, with the record's last write still to come
// (held back here by the record's lock), every placed file has its entry.
TEST_F(ContentInstall, AKillAtAnyStepLeavesNoPlacedFileWithoutItsEntry) {
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes");
  fake.http().fault("GET", "/files/", test::Fault::delay(std::chrono::milliseconds(300)));
  const auto started = call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})");
  ASSERT_TRUE(started.ok);
  for (int i = 0; i < 500 && file_requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(file_requests().size(), 1u);
  {
    auto held = app->record_locks.lock("a");
    EXPECT_TRUE(meta().content.contains("mods/mod.jar"));
    for (int i = 0; i < 500 && !fs::exists(folder / "mods" / "mod.jar"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(folder / "mods" / "mod.jar"));
    auto on_disk = meta();
    const auto rows = content::list_instance_content(app->mod_metadata, folder, on_disk);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].project_id, std::optional<std::string>("MOD"));
    EXPECT_EQ(rows[0].title, "Title mod");
  }
  const auto done = done_of(started);
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(meta().hash_cache.at("mods/mod.jar").sha1, test::sha1_hex("mod bytes"));
}

// A job that fails part-way keeps the entries of the files it placed and
// none for the files that never came.
TEST_F(ContentInstall, AFailedInstallKeepsTheEntriesOfThePlacedFilesOnly) {
  add("LIB", "lib", "mod", "fabric", "lib.jar", "lib bytes");
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes", {fake_dependency("LIB")});
  fake.http().route("GET", "/files/lib.jar", test::Reply::text("gone", 404));
  const auto done = done_of(call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})"));
  EXPECT_FALSE(done["ok"].get<bool>());
  EXPECT_EQ(test::read_file(folder / "mods" / "mod.jar"), "mod bytes");
  EXPECT_FALSE(fs::exists(folder / "mods" / "lib.jar"));
  const auto m = meta();
  EXPECT_EQ(m.content.size(), 1u);
  ASSERT_TRUE(m.content.contains("mods/mod.jar"));
  EXPECT_EQ(m.content.at("mods/mod.jar").project_id, "MOD");
}

// The start-up sweep runs beside this run's jobs: the entry an install has
// written ahead of its download is its own until the job ends. What a killed
// run's install left (an entry whose file never came) goes at the next start.
TEST_F(ContentInstall, TheStartUpSweepLeavesARunningInstallsEntryAndDropsAKilledOnes) {
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes");
  fake.http().fault("GET", "/files/", test::Fault::delay(std::chrono::milliseconds(800)));
  const auto started = call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})");
  ASSERT_TRUE(started.ok);
  for (int i = 0; i < 500 && file_requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(file_requests().size(), 1u);
  ASSERT_TRUE(meta().content.contains("mods/mod.jar"));
  ASSERT_FALSE(fs::exists(folder / "mods" / "mod.jar"));
  sweep_startup_leftovers(dir.path(), {.records = &app->record_locks});
  EXPECT_TRUE(meta().content.contains("mods/mod.jar"));
  const auto done = done_of(started);
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(test::read_file(folder / "mods" / "mod.jar"), "mod bytes");

  // A killed install's plan: its entry is on record, its file never came.
  auto m = meta();
  m.content["mods/iris.jar"] = {"IRIS", "IRIS-1", "1", "Iris", std::nullopt, ContentKind::mod};
  instance::write_instance_meta(folder, m);
  plant_killed_plan({"mods/iris.jar"});
  sweep_startup_leftovers(dir.path(), {.records = &app->record_locks});
  const auto after = meta();
  EXPECT_FALSE(after.content.contains("mods/iris.jar"));
  EXPECT_TRUE(after.content.contains("mods/mod.jar"));
  EXPECT_EQ(after.hash_cache.at("mods/mod.jar").sha1, test::sha1_hex("mod bytes"));
}

// A killed install of a mod with a dependency left both entries and its
// plan, and neither file. Started again at once, an install of the same mod
// (or of another that needs the same dependency) races the start-up sweep:
// swept between the job's read of the record and its plan, the killed run's
// entries go, and the job's own plan brings back every entry it places,
// those equal to the killed run's too.
TEST_F(ContentInstall, ARetryRightAfterAKilledInstallKeepsTheEntriesOfWhatItPlaces) {
  add("LIB", "lib", "mod", "fabric", "lib.jar", "lib bytes");
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes", {fake_dependency("LIB")});
  add("OTHER", "other", "mod", "fabric", "other.jar", "other bytes", {fake_dependency("LIB")});
  const auto first = done_of(call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})"));
  ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
  auto killed = meta();
  killed.hash_cache.clear();
  ASSERT_EQ(killed.content.size(), 2u);

  struct Case {
    std::string project;
    std::map<std::string, std::string> placed;  // by content key, the file's bytes
    std::string never;                           // the killed run's entry nobody placed, if any
  };
  const std::vector<Case> cases = {
      {"mod", {{"mods/mod.jar", "mod bytes"}, {"mods/lib.jar", "lib bytes"}}, ""},
      {"other", {{"mods/other.jar", "other bytes"}, {"mods/lib.jar", "lib bytes"}}, "mods/mod.jar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    for (const char* name : {"mod.jar", "lib.jar", "other.jar"}) fs::remove(folder / "mods" / name);
    instance::write_instance_meta(folder, killed);
    plant_killed_plan({"mods/mod.jar", "mods/lib.jar"});
    fake.clear_requests();
    const auto done = install_racing_the_sweep(
        nlohmann::json{{"id", "a"}, {"projectId", c.project}, {"title", c.project}, {"kind", "mod"}}.dump());
    ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
    const auto m = meta();
    for (const auto& [key, bytes] : c.placed) {
      EXPECT_EQ(test::read_file(folder / key), bytes) << key;
      ASSERT_TRUE(m.content.contains(key)) << key;
      EXPECT_EQ(m.content.at(key).project_id, key == "mods/lib.jar" ? "LIB" : key == "mods/mod.jar" ? "MOD" : "OTHER");
    }
    if (!c.never.empty()) {
      EXPECT_FALSE(m.content.contains(c.never));
    }
    EXPECT_EQ(m.content.size(), c.placed.size());
    // The job's plan went with it.
    EXPECT_FALSE(fs::exists(instance::content_plan_path(folder, files::run_token())));
  }
}

// A killed install left two entries, their plan and neither file. A retry
// races the start-up sweep (which takes the killed run's entries and plan
// out between the retry's read of the record and its plan) and then cannot
// download (every file answers 503): the entries it puts back as they were
// stay planned, so the next start settles them as it would have: their
// files never came, and they go, with every plan.
TEST_F(ContentInstall, AFailedRetryLeavesTheKilledRunsEntriesAsProvableAsBefore) {
  add("LIB", "lib", "mod", "fabric", "lib.jar", "lib bytes");
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes", {fake_dependency("LIB")});
  auto killed = meta();
  killed.content["mods/mod.jar"] = {"MOD", "MOD-1", "1", "Title mod", std::nullopt, ContentKind::mod};
  killed.content["mods/lib.jar"] = {"LIB", "LIB-1", "1", "Title lib", std::nullopt, ContentKind::mod};
  fs::create_directories(folder / "mods");
  instance::write_instance_meta(folder, killed);
  plant_killed_plan({"mods/mod.jar", "mods/lib.jar"});
  fake.http().fault("GET", "/files/", test::Fault::status(503));
  const auto done = install_racing_the_sweep(R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})");
  ASSERT_FALSE(done["ok"].get<bool>()) << done.dump();
  EXPECT_FALSE(fs::exists(folder / "mods" / "mod.jar"));
  EXPECT_FALSE(fs::exists(folder / "mods" / "lib.jar"));

  // The next start: this run's plans are a gone run's, and no job plans.
  const fs::path own = instance::content_plan_path(folder, files::run_token());
  if (fs::exists(own)) {
    const std::string gone = files::run_token() == "tw00000000000000fd" ? "tw00000000000000fc" : "tw00000000000000fd";
    fs::rename(own, instance::content_plan_path(folder, gone));
  }
  instance::RecordLocks next_run;
  sweep_startup_leftovers(dir.path(), {.records = &next_run});
  const auto after = meta();
  EXPECT_FALSE(after.content.contains("mods/mod.jar"));
  EXPECT_FALSE(after.content.contains("mods/lib.jar"));
  EXPECT_TRUE(instance::read_content_plans(folder).empty());
}

// A file of the same name already in the folder is not what the install
// fetched: when its download fails, the record does not claim it, and an
// entry the record had under that name comes back as it was.
TEST_F(ContentInstall, AFailedDownloadNeverClaimsAFileOfTheSameNameThatWasThere) {
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes");
  add("LIB", "lib", "mod", "fabric", "lib.jar", "lib bytes");
  fake.http().route("GET", "/files/mod.jar", test::Reply::text("gone", 404));
  fake.http().route("GET", "/files/lib.jar", test::Reply::text("gone", 404));
  // Put there by hand, with no entry.
  test::write_file(folder / "mods" / "mod.jar", "a build of the user's own");
  // On record for another project whose file is gone.
  auto m = meta();
  m.content["mods/lib.jar"] = {"OLD", "OLD-1", "1", "Old", std::nullopt, ContentKind::mod};
  instance::write_instance_meta(folder, m);
  const std::string before = test::read_file(folder / "tarnwick.json");
  for (const char* project : {"mod", "lib"}) {
    SCOPED_TRACE(project);
    const auto done = done_of(call("install_project", nlohmann::json{{"id", "a"}, {"projectId", project},
                                                                     {"title", project}, {"kind", "mod"}}
                                                          .dump()));
    EXPECT_FALSE(done["ok"].get<bool>());
    EXPECT_EQ(test::read_file(folder / "tarnwick.json"), before);
  }
  EXPECT_EQ(test::read_file(folder / "mods" / "mod.jar"), "a build of the user's own");
}

TEST_F(ContentInstall, ARunningGameRefusesTheInstallAndStartsNoJob) {
  add("MOD", "mod", "mod", "fabric", "mod.jar", "mod bytes");
  app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
  const auto r = call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(record::parse_json(r.json).get<std::string>(), "Close the game before adding content.");
  EXPECT_EQ(hooks->stops.load(), 0);
  EXPECT_TRUE(fake.request_lines().empty());
  EXPECT_TRUE(sink.named("task-done").empty());

  // Another instance's game stops nothing here.
  app->games.running_games.with([](auto& games) {
    games.erase("a");
    games["b"] = nullptr;
  });
  EXPECT_TRUE(done_of(call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})"))["ok"]);
}

// ---- identification (its rules: core's ContentIdentify) ----

TEST_F(ContentInstall, IdentifyContentRepliesTheRowsMatched) {
  const std::string jar = test::JarBuilder("sodium", "0.6.0").name("Sodium").bytes();
  fake.add_project(fake_project("SODIUM", "sodium", "mod", "Sodium Catalogue"));
  auto v = fake_version("S-1", "SODIUM");
  v["files"] = {fake.host_file("sodium.jar", jar)};
  fake.add_version(v);
  test::write_file(folder / "mods" / "s.jar", jar);
  EXPECT_EQ(call("identify_content", R"({"id":"a"})").json, "1");
  EXPECT_EQ(meta().content.at("mods/s.jar").project_id, "SODIUM");
  EXPECT_FALSE(call("identify_content", R"({"id":"nobody"})").ok);
}

}  // namespace
}  // namespace tw::app
