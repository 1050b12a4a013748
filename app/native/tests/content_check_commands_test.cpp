// The installed-mods check and dropped files, called the way the page calls them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "command_calls.hpp"
#include "commands/content/commands.hpp"
#include "files/data_dir.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "record/json_value.hpp"
#include "support/fixtures.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

struct ContentCheckCommands : test::CommandState {
  fs::path folder = files::instance_dir(dir.path(), "a");
  instance::InstanceMeta meta = instance::new_instance_meta("a", "A", "1.21.4", "0.16.9", "blank", 4096, {});

  ContentCheckCommands() {
    start();
    register_content_commands(table);
    fs::create_directories(folder / "mods");
    instance::write_instance_meta(folder, meta);
  }
};

TEST_F(ContentCheckCommands, TheCheckCountsTheInstancesJava) {
  instance::InstanceSpec spec;
  spec.java_version = "21.0.5";
  instance::write_instance_spec(folder, spec);
  test::JarBuilder("shiny", "1.0").name("Shiny").depends("java", ">=25").write(folder / "mods" / "shiny.jar");

  const auto r = call("check_mods", R"({"id":"a"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json,
            R"([{"kind":"missing","message":"Shiny needs Java >=25, and this instance runs Java 21.",)"
            R"("files":["shiny.jar"]}])");

  // Allowed while the game runs, and with the faster Java the need is met.
  app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
  meta.fast_java = true;
  instance::write_instance_meta(folder, meta);
  const auto fast = call("check_mods", R"({"id":"a"})");
  EXPECT_TRUE(fast.ok);
  EXPECT_EQ(fast.json, "[]");
}

TEST_F(ContentCheckCommands, TheCheckOfAnInstanceWithoutARecordFails) {
  const auto r = call("check_mods", R"({"id":"../a"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(record::parse_json(r.json).get<std::string>().find("no tarnwick.json in"), std::string::npos) << r.json;
}

TEST_F(ContentCheckCommands, DroppedFilesAreAddedOnlyWhileTheGameIsClosed) {
  fs::create_directories(dir / "drop");
  test::JarBuilder("sodium", "0.6.0").name("Sodium").depends("minecraft", "1.20.1").write(dir / "drop" / "sodium.jar");
  const std::string args = R"({"id":"a","paths":[")" + (dir / "drop" / "sodium.jar").string() + R"(","/"]})";

  const std::string record = test::read_file(folder / "tarnwick.json");
  app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
  const auto refused = call("add_files", args);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Close the game before adding files.")");
  EXPECT_FALSE(fs::exists(folder / "mods" / "sodium.jar"));
  EXPECT_EQ(hooks->stops, 0);

  app->games.running_games.with([](auto& games) { games.clear(); });
  const auto r = call("add_files", args);
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json,
            R"([{"file":"sodium.jar","ok":true,"kind":"mod","message":"Added Sodium, but it says it is for )"
            R"(Minecraft 1.20.1 and this instance is 1.21.4. It may not load."},)"
            R"({"file":"","ok":false,"kind":"","message":"bad file name: "}])");
  EXPECT_TRUE(fs::is_regular_file(folder / "mods" / "sodium.jar"));
  EXPECT_EQ(hooks->stops, 1);
  // The record is only read.
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), record);

  fs::remove(folder / "tarnwick.json");
  const auto missing = call("add_files", args);
  EXPECT_FALSE(missing.ok);
}

}  // namespace
}  // namespace tw::app
