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

// Instance a runs Minecraft 1.21.4 and has an empty mods folder, but no spec: a test that cares
// about the Java version writes one itself.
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

// The Java version comes from the instance's spec, 21.0.5, which the message shortens to its major
// number. Shiny asks for 25 or newer, so the check reports a missing need.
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
  // The spec on disk still says 21.0.5, so the empty answer below can only come from this setting
  // in the record.
  meta.fast_java = true;
  instance::write_instance_meta(folder, meta);
  const auto fast = call("check_mods", R"({"id":"a"})");
  EXPECT_TRUE(fast.ok);
  EXPECT_EQ(fast.json, "[]");
}

// What the jars gave is the App's: a second App in the same process (a
// restart, as a test makes one) reads a jar that changed behind the same
// size and time for itself, while the first still answers from its own.
TEST_F(ContentCheckCommands, EachAppReadsTheJarsForItself) {
  const fs::path jar = folder / "mods" / "shiny.jar";
  // Both needs passed in have four characters and the time is set to a fixed value, so the second
  // jar cannot be told from the first by name, size or time.
  const auto write = [&](const std::string& need) {
    test::JarBuilder("shiny", "1.0").name("Shiny").depends("java", need).write(jar);
    test::set_mtime(jar, 1'700'000'000'000);
    return fs::file_size(jar);
  };
  const auto size = write(">=99");
  // This call makes the first App read the jar. No spec is written here, so the test only relies
  // on the instance's Java being at least 11 and below 99.
  const auto first = call("check_mods", R"({"id":"a"})");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_NE(first.json, "[]");
  // With a different size the first App would have a reason to read the jar again, and the last
  // expectation would prove nothing, so the test stops here.
  ASSERT_EQ(write(">=11"), size);

  // Moving the pointer out keeps the first App alive while start() fills app with a new one. From
  // here call() reaches the new App, and the first one has to be named in call_command.
  std::unique_ptr<App> earlier = std::move(app);
  start();
  const auto second = call("check_mods", R"({"id":"a"})");
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_EQ(second.json, "[]");
  EXPECT_EQ(test::call_command(table, *earlier, handle, "check_mods", R"({"id":"a"})").json, first.json);
}

// Instance a exists, yet the id ../a does not lead to its record. The error is a JSON string, so
// it is parsed before the text is searched.
TEST_F(ContentCheckCommands, TheCheckOfAnInstanceWithoutARecordFails) {
  const auto r = call("check_mods", R"({"id":"../a"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(record::parse_json(r.json).get<std::string>().find("no tarnwick.json in"), std::string::npos) << r.json;
}

TEST_F(ContentCheckCommands, DroppedFilesAreAddedOnlyWhileTheGameIsClosed) {
  fs::create_directories(dir / "drop");
  test::JarBuilder("sodium", "0.6.0").name("Sodium").depends("minecraft", "1.20.1").write(dir / "drop" / "sodium.jar");
  // The second path, the root, has no file name of its own. It gets a failed row with an empty
  // file name, while the call as a whole still succeeds.
  const std::string args = R"({"id":"a","paths":[")" + (dir / "drop" / "sodium.jar").string() + R"(","/"]})";

  const std::string record = test::read_file(folder / "tarnwick.json");
  // The key alone marks the instance as running; the null value is enough for the refusal.
  app->games.running_games.with([](auto& games) { games["a"] = nullptr; });
  const auto refused = call("add_files", args);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("Close the game before adding files.")");
  EXPECT_FALSE(fs::exists(folder / "mods" / "sodium.jar"));
  // The refusal comes before the command asks for the instant game to be stopped. Only the
  // accepted call further down raises the count to 1.
  EXPECT_EQ(hooks->stops, 0);

  app->games.running_games.with([](auto& games) { games.clear(); });
  const auto r = call("add_files", args);
  ASSERT_TRUE(r.ok) << r.json;
  // A mod made for another Minecraft version is added all the same: 1.20.1 against 1.21.4 gives a
  // warning in the message, with ok still true.
  EXPECT_EQ(r.json,
            R"([{"file":"sodium.jar","ok":true,"kind":"mod","message":"Added Sodium, but it says it is for )"
            R"(Minecraft 1.20.1 and this instance is 1.21.4. It may not load."},)"
            R"({"file":"","ok":false,"kind":"","message":"bad file name: "}])");
  EXPECT_TRUE(fs::is_regular_file(folder / "mods" / "sodium.jar"));
  EXPECT_EQ(hooks->stops, 1);
  // The record is only read.
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), record);

  // An instance with no record fails the whole call, unlike the bad path above, which failed only
  // its own row.
  fs::remove(folder / "tarnwick.json");
  const auto missing = call("add_files", args);
  EXPECT_FALSE(missing.ok);
}

// Real mods carry raw line feeds and tabs inside the strings of their
// fabric.mod.json, which the game's loader reads: the listing, the check and
// dropped files read them the same way.
TEST_F(ContentCheckCommands, RawLineFeedsAndTabsInModJsonStringsReadAsTheGameReadsThem) {
  // These are C++ escapes, so the jar holds a real line feed and a real tab inside the
  // description, which strict JSON does not allow in a string.
  const std::string frozen =
      "{\"schemaVersion\": 1, \"id\": \"frozenlib\", \"version\": \"2.2.1\", \"name\": \"FrozenLib\",\n"
      " \"description\": \"A library.\nLine two,\tafter a tab.\", \"depends\": {\"minecraft\": \"1.21.4\"}}";
  // Needs frozenlib 2.2 or newer, which the 2.2.1 above meets. The empty check below therefore
  // shows that both files were read: had the first been skipped, this need would be reported.
  const std::string tweaks =
      "{\"schemaVersion\": 1, \"id\": \"particletweaks\", \"version\": \"1.0\", \"name\": \"Particle Tweaks\",\n"
      " \"authors\": [\"One\tTwo\"], \"depends\": {\"frozenlib\": \">=2.2\"}}";
  test::JarBuilder("x", "0").mod_json(frozen).write(folder / "mods" / "FrozenLib-2.2.1-mc1.21.4.jar");
  test::JarBuilder("x", "0").mod_json(tweaks).write(folder / "mods" / "particle-tweaks.jar");

  const auto listed = call("list_content", R"({"id":"a"})");
  ASSERT_TRUE(listed.ok) << listed.json;
  const auto rows = record::parse_json(listed.json);
  ASSERT_EQ(rows.size(), 2u) << listed.json;
  EXPECT_EQ(rows[0]["file"], "FrozenLib-2.2.1-mc1.21.4.jar");
  EXPECT_EQ(rows[0]["title"], "FrozenLib");
  EXPECT_EQ(rows[0]["version"], "2.2.1");
  EXPECT_EQ(rows[1]["title"], "Particle Tweaks");
  EXPECT_EQ(rows[1]["version"], "1.0");

  const auto checked = call("check_mods", R"({"id":"a"})");
  ASSERT_TRUE(checked.ok) << checked.json;
  EXPECT_EQ(checked.json, "[]");

  fs::create_directories(dir / "drop");
  // The leading # is part of the file name and is kept in the reply. The mod asks for 1.21.4, the
  // instance's own version, so the message carries no warning.
  test::JarBuilder("x", "0").mod_json(frozen).write(dir / "drop" / "#FrozenLib-2.2.1.jar");
  const auto added =
      call("add_files", R"({"id":"a","paths":[")" + (dir / "drop" / "#FrozenLib-2.2.1.jar").string() + R"("]})");
  ASSERT_TRUE(added.ok) << added.json;
  EXPECT_EQ(added.json, R"([{"file":"#FrozenLib-2.2.1.jar","ok":true,"kind":"mod","message":"Added FrozenLib."}])");
}

}  // namespace
}  // namespace tw::app
