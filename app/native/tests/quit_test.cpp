// A quit while work is in flight, in the order the launcher quits in
// (app::end_app): every job ends while the App it refers to lives, and what
// it made is settled as a failed job settles it. This file also builds into
// a binary of its own under AddressSanitizer, where a frame that outlived
// its App fails the run.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/setup.hpp"
#include "command_calls.hpp"
#include "commands/content/commands.hpp"
#include "commands/java/commands.hpp"
#include "commands/packs/commands.hpp"
#include "files/data_dir.hpp"
#include "files/run_mark.hpp"
#include "instance/content_plan.hpp"
#include "instance/meta.hpp"
#include "support/fake_http.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"
#include "support/small_disk.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file below `root` whose name carries this run's mark: what a job of
// the run made and had not settled.
std::vector<std::string> marked_files(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(files::run_token()) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

struct QuitInFlight : test::CommandState {
  test::FakeModrinth fake;
  test::FakeHttpServer stalled;  // accepts, sends the headers, then nothing
  fs::path folder = files::instance_dir(dir.path(), "a");

  QuitInFlight() : test::CommandState(2) {
    start({.web = test::web_client()});
    app->endpoints.modrinth = fake.api();
    app->endpoints.adoptium = stalled.base_url();
    register_content_commands(table);
    register_java_commands(table);
    register_pack_commands(table);
    fs::create_directories(folder / "mods");
    auto meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
    meta.created_ms = 1;
    instance::write_instance_meta(folder, meta);
  }

  // Waits (bounded) until `seen` holds.
  template <class F>
  static bool wait_until(F seen) {
    for (int i = 0; i < 1000; ++i) {
      if (seen()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return seen();
  }

  bool quit() { return end_app(app, runtime, 20s); }
  // A test that stopped early still ends the App in the launcher's order.
  ~QuitInFlight() override {
    if (app) quit();
  }
};

TEST_F(QuitInFlight, AnInstallWaitingOnAStalledFileEndsAndTakesItsPlanAndEntryOff) {
  fake.add_project(test::fake_project("MOD", "mod", "mod", "Mod"));
  auto v = test::fake_version("MOD-1", "MOD", "release", {"1.21.1"}, {"fabric"});
  v["files"] = {fake.host_file("mod.jar", std::string(64 * 1024, 'm'))};
  fake.add_version(v);
  fake.http().fault("GET", "/files/", test::Fault::stall(10));
  const auto started = call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})");
  ASSERT_TRUE(started.ok) << started.json;
  // The file is on its way: the plan is on disk and the entry on record.
  ASSERT_TRUE(wait_until([&] { return !instance::read_content_plans(folder).empty(); }));

  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(quit()) << "every job ended before the App went";
  // Far below the stall limit: the request was ended, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_TRUE(instance::read_content_plans(folder).empty());
  EXPECT_FALSE(instance::read_instance_meta(folder).content.contains("mods/mod.jar"));
  EXPECT_FALSE(fs::exists(folder / "mods" / "mod.jar"));
  EXPECT_EQ(marked_files(dir.path()), std::vector<std::string>{});
  // Its end was told like any failed job's.
  EXPECT_FALSE(task_done_of(sink, started.json)["ok"].get<bool>());
}

TEST_F(QuitInFlight, AJavaDownloadThatStallsEndsWithNothingLeftOfIt) {
  stalled.route_prefix("GET", "/", test::Reply::text("never sent"));
  stalled.fault("GET", "/", test::Fault::stall(0));
  const auto started = call("install_java", R"({"major":21})");
  ASSERT_TRUE(started.ok) << started.json;
  ASSERT_TRUE(wait_until([&] { return !stalled.requests().empty(); }));
  EXPECT_TRUE(quit());
  EXPECT_EQ(marked_files(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(task_done_of(sink, started.json)["ok"].get<bool>());
}

// Work on the blocking pool ends by itself (an archive or an unpack under
// way); the quit waits for it while the App lives, and nothing half-made of
// it stays.
TEST_F(QuitInFlight, AnExportMidArchiveEndsBeforeTheAppAndLeavesNoTemporary) {
  for (int i = 0; i < 8; ++i) test::write_file(folder / "config" / ("big-" + std::to_string(i) + ".bin"), test::incompressible(16 << 20));
  test::TempDir out;
  const fs::path target = out / "a.zip";
  const nlohmann::json options = {"tarnwick", false, false, false, true, false, false, nlohmann::json::array(), false};
  const auto started = call("export_instance",
                            nlohmann::json{{"id", "a"}, {"options", options}, {"path", target.string()}}.dump());
  ASSERT_TRUE(started.ok) << started.json;
  ASSERT_TRUE(wait_until([&] { return !fs::is_empty(out.path()); }));
  EXPECT_TRUE(quit());
  // Ended: the archive is whole, or there is none; never a temporary.
  for (const auto& e : fs::directory_iterator(out.path())) EXPECT_EQ(e.path(), target);
  EXPECT_EQ(marked_files(dir.path()), std::vector<std::string>{});
}

TEST_F(QuitInFlight, AnImportMidUnpackEndsBeforeTheAppAndLeavesNoUnpackFolder) {
  test::TempDir src;
  test::ZipBuilder pack;
  for (int i = 0; i < 8; ++i) pack.add("config/big-" + std::to_string(i) + ".bin", test::incompressible(16 << 20), test::ZipMethod::stored);
  pack.write(src / "big.zip");
  const nlohmann::json opts = {{"name", "Big"},           {"minecraft", "1.21.1"}, {"mods", false},
                               {"resourcepacks", false}, {"shaderpacks", false}, {"config", true},
                               {"options", false},       {"servers", false},     {"worlds", nlohmann::json::array()},
                               {"screenshots", false},   {"schematics", false},  {"memory_mb", 2048}};
  const auto started = call("import_instance", nlohmann::json{{"from", (src / "big.zip").string()},
                                                              {"launcher", "Game folder"}, {"options", opts}}.dump());
  ASSERT_TRUE(started.ok) << started.json;
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(quit());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(files::cache_dir(dir.path()), ec))
    EXPECT_FALSE(e.path().filename().string().starts_with("import-")) << e.path();
  // An instance folder is there only with its record.
  for (const auto& e : fs::directory_iterator(dir / "instances", ec))
    EXPECT_TRUE(fs::exists(e.path() / "tarnwick.json")) << e.path();
  EXPECT_EQ(marked_files(dir.path()), std::vector<std::string>{});
}

TEST_F(QuitInFlight, CommandsAfterTheQuitBeganAreRefusedAndNothingStarts) {
  app->work.close();
  const auto r = call("install_project", R"({"id":"a","projectId":"mod","title":"Mod","kind":"mod"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("the launcher is closing"), std::string::npos) << r.json;
  EXPECT_TRUE(quit());
  EXPECT_TRUE(fake.request_lines().empty());
}

}  // namespace
}  // namespace tw::app
