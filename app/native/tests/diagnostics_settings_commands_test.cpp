/*
 * Sends JSON requests for graphics presets, settings comparison, copying and transfer, settings
 * sources and benchmark deletion through the command table, then checks both the reply and the
 * files left on disk. Instances are folders in a temporary data directory, each with a
 * tarnwick.json record, and tests add an options.txt where they need one. Writing settings is
 * refused while the instance is in the app's running_games map, and a refused request must leave
 * files as they were. One test races a preset against the launch's own write to options.txt, which
 * share the app's options_locks.
 */
#include "commands/diagnostics/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "command_calls.hpp"
#include "files/data_dir.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "commands/instances/commands.hpp"
#include "launch/flow.hpp"
#include "presets/options.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct SettingsCommands : test::CommandState {
  SettingsCommands() : CommandState(2) {
    start();
    register_diagnostics_commands(table);
    // get_instance comes from this second set of commands and is used to read a preset back.
    register_instance_commands(table);
  }

  // Writes the record and nothing else, so options.txt or mods exist only where a test adds them.
  // The id names the folder, while the name is what settings_sources shows as a label.
  fs::path make_instance(const std::string& id, const std::string& name = "Instance") {
    const fs::path folder = files::instance_dir(dir.path(), id);
    fs::create_directories(folder);
    instance::write_instance_meta(folder, instance::new_instance_meta(id, name, "1.21.4", "0.16.9", "blank", 4096, {}));
    return folder;
  }

  test::CommandAnswer call(std::string name, const json& args) {
    return test::call_command(table, *app, handle, std::move(name), args.dump());
  }

  // A failed reply is a JSON string, so parsing it strips the quotes and escapes and tests can
  // compare plain text. On an unexpected success the test is marked failed and an empty string
  // comes back, so the remaining checks still run.
  static std::string error_of(const test::CommandAnswer& a) {
    EXPECT_FALSE(a.ok) << a.json;
    return a.ok ? "" : json::parse(a.json).get<std::string>();
  }

  // The key's presence is what marks a game as running; a null value is enough. Nothing here takes
  // it out again, so tests call this after the writes they expect to succeed.
  void set_running(const std::string& id) {
    app->games.running_games.with([&](auto& games) { games[id] = nullptr; });
  }
};

TEST_F(SettingsCommands, ApplyPresetWritesTheFilesAndTheRecordAndTheViewShowsIt) {
  const fs::path folder = make_instance("a");
  instance::write_instance_spec(folder, instance::InstanceSpec{});
  // The content is no real archive, so only the file name can mark this as Sodium, and its upper
  // case must not matter.
  test::write_file(folder / "mods" / "SODIUM-FABRIC-0.6.0.JAR", "jar");

  const auto reply = call("apply_preset", {{"id", "a"}, {"preset", "lowend"}});
  ASSERT_TRUE(reply.ok) << reply.json;
  const json r = json::parse(reply.json);
  EXPECT_EQ(r["preset"], "lowend");
  // Each applied entry is a pair of the setting's label and its value as shown to the player.
  EXPECT_EQ(r["applied"][0], json::array({"Render distance", "6 chunks"}));
  EXPECT_EQ(r["applied"].size(), 18u);
  // Settings the preset leaves alone are reported with a reason instead of being silently passed
  // over.
  EXPECT_EQ(r["skipped"], json::parse(R"([["Max framerate and VSync","Kept as you set them"]])"));
  // Checked on the raw text because nlohmann::json sorts object keys when parsing, which would
  // hide the order preset, then applied.
  EXPECT_EQ(reply.json.rfind(R"({"preset":"lowend","applied":[["Render distance","6 chunks"],)", 0), 0u);
  EXPECT_EQ(instance::read_instance_meta(folder).graphics_preset, "lowend");
  EXPECT_TRUE(fs::exists(folder / "config" / "sodium-options.json"));
  EXPECT_EQ(hooks->stops.load(), 1);  // the warm game is ended first

  // The instance view finds the preset through the launcher's own readings.
  const auto view = call("get_instance", {{"id", "a"}});
  ASSERT_TRUE(view.ok) << view.json;
  EXPECT_EQ(json::parse(view.json)["graphics_preset"], "lowend");
}

TEST_F(SettingsCommands, ApplyPresetRefusalsChangeNothing) {
  const fs::path folder = make_instance("a");
  // Kept as text so that a rewrite changing even one field would show.
  const std::string record = test::read_file(folder / "tarnwick.json");

  EXPECT_EQ(error_of(call("apply_preset", {{"id", "a"}, {"preset", "ultra"}})), "unknown preset ultra");
  EXPECT_FALSE(fs::exists(folder / "options.txt"));
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), record);

  // The preset is a known one from here on, so the running game is the reason for this refusal.
  set_running("a");
  EXPECT_EQ(error_of(call("apply_preset", {{"id", "a"}, {"preset", "pretty"}})),
            "Close the game before changing graphics settings (Minecraft saves its own on exit).");
  EXPECT_FALSE(fs::exists(folder / "options.txt"));

  // A folder without a record is no instance: nothing is written into it.
  fs::create_directories(dir / "instances" / "bare");
  const std::string err = error_of(call("apply_preset", {{"id", "bare"}, {"preset", "pretty"}}));
  EXPECT_NE(err.find("tarnwick.json"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "instances" / "bare" / "options.txt"));

  // Joined plainly, this id would lead out of the instances folder into the data directory, so
  // both places are checked for a stray options.txt.
  EXPECT_FALSE(error_of(call("apply_preset", {{"id", ".."}, {"preset", "pretty"}})).empty());
  EXPECT_FALSE(fs::exists(dir / "options.txt"));
  EXPECT_FALSE(fs::exists(dir / "instances" / "options.txt"));
}

// The launch's window-mode write and a preset take the same per-instance
// lock: neither lands between the other's read and write, so every round
// ends with both sets of keys in the file.
TEST_F(SettingsCommands, PresetAndLaunchWindowModeWritesNeverLoseEachOther) {
  const fs::path folder = make_instance("a");
  // How the two writes interleave varies by round; a single round could pass by luck.
  for (int round = 0; round < 40; ++round) {
    // Starting without the file keeps keys from an earlier round from masking a lost write.
    // Removing a file that is not there is no error, which covers the first round.
    fs::remove(folder / "options.txt");
    // Captures by reference, so it has to be joined while folder is alive.
    std::thread launch([&] { launch::write_window_options(app->options_locks, "a", folder, "borderless", "26.1", false); });
    const auto reply = call("apply_preset", {{"id", "a"}, {"preset", "competitive"}});
    // Joined before the first ASSERT: a failing one returns at once, and destroying a thread that
    // is still joinable ends the process.
    launch.join();
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto map = presets::options_map(presets::read_options_file(folder / "options.txt"));
    // The two fullscreen keys belong to the launch's borderless write, renderDistance and
    // graphicsPreset to the preset. If one side had read the file before the other wrote and saved
    // after it, the other's keys would be missing.
    ASSERT_EQ(map.count("fullscreen"), 1u) << "round " << round;
    ASSERT_EQ(map.at("exclusiveFullscreen"), "false") << "round " << round;
    ASSERT_EQ(map.at("renderDistance"), "8") << "round " << round;
    // Values are kept as raw text, so the quotes that options.txt puts around this one are part of
    // it.
    ASSERT_EQ(map.at("graphicsPreset"), "\"custom\"") << "round " << round;
  }
}

TEST_F(SettingsCommands, CompareAndCopySettingsThroughThePage) {
  const fs::path folder = make_instance("a");
  test::write_file(folder / "options.txt", "renderDistance:8\n");
  // Differs from the instance in renderDistance, 16 against 8, and has a lang line that must never
  // be carried over.
  test::write_file(dir / "other" / "options.txt", "renderDistance:16\nlang:de_de\n");
  const std::string other = (dir / "other" / "options.txt").string();

  const auto compared = call("compare_settings", {{"id", "a"}, {"path", other}, {"launcher", "Lunar"}});
  ASSERT_TRUE(compared.ok) << compared.json;
  EXPECT_EQ(json::parse(compared.json)["rows"][0]["status"], "different");
  EXPECT_EQ(json::parse(compared.json)["notes"].size(), 2u);
  // A folder is refused just like a missing file, even though the path exists.
  EXPECT_EQ(error_of(call("compare_settings", {{"id", "a"}, {"path", dir.path().string()}, {"launcher", ""}})),
            "Pick an options.txt file.");

  // One key that may not be copied refuses the whole request: renderDistance is valid but stays at
  // 8.
  EXPECT_EQ(error_of(call("copy_settings", {{"id", "a"}, {"path", other}, {"keys", {"renderDistance", "lang"}}})),
            "lang is not a video setting the launcher copies");
  EXPECT_EQ(test::read_file(folder / "options.txt"), "renderDistance:8\n");
  // json::array() is spelled out because empty braces do not make an empty array in
  // nlohmann::json.
  EXPECT_EQ(error_of(call("copy_settings", {{"id", "a"}, {"path", (dir / "x.txt").string()}, {"keys", json::array()}})),
            "Pick an options.txt file.");

  const auto copied = call("copy_settings", {{"id", "a"}, {"path", other}, {"keys", {"renderDistance"}}});
  ASSERT_TRUE(copied.ok) << copied.json;
  // Only the requested key is taken, so the file ends as a single renderDistance line without
  // lang.
  EXPECT_EQ(copied.json, R"({"preset":"copied","applied":[["Render distance","16 chunks"]],"skipped":[]})");
  EXPECT_EQ(test::read_file(folder / "options.txt"), "renderDistance:16\n");
  // The reply calls the result "copied", but that word is not stored as the instance's preset.
  EXPECT_FALSE(instance::read_instance_meta(folder).graphics_preset);

  set_running("a");
  EXPECT_EQ(error_of(call("copy_settings", {{"id", "a"}, {"path", other}, {"keys", {"renderDistance"}}})),
            "Close the game before changing settings.");
  // Comparing changes nothing and needs no refusal.
  EXPECT_TRUE(call("compare_settings", {{"id", "a"}, {"path", other}, {"launcher", ""}}).ok);
}

TEST_F(SettingsCommands, TransferSettingsFromAnotherInstanceOrAFolder) {
  const fs::path a = make_instance("a");
  const fs::path b = make_instance("b");
  test::write_file(b / "options.txt", "key_key.jump:key.keyboard.space\n");
  // The source is given by fromId or by fromPath. A null fromPath here and a left-out one further
  // down both count as not given.
  const auto r = call("transfer_settings", {{"id", "a"}, {"fromId", "b"}, {"fromPath", nullptr}, {"parts", {"keys"}}});
  ASSERT_TRUE(r.ok) << r.json;
  // Instance a had no options.txt before this, and the reply's backup is null.
  EXPECT_EQ(r.json, R"({"copied":["Key binds"],"missing":[],"backup":null})");
  EXPECT_EQ(test::read_file(a / "options.txt"), "key_key.jump:key.keyboard.space\n");

  EXPECT_EQ(error_of(call("transfer_settings", {{"id", "a"}, {"fromId", "a"}, {"parts", {"keys"}}})),
            "That is this instance's own folder.");
  EXPECT_EQ(error_of(call("transfer_settings", {{"id", "a"}, {"fromId", nullptr}, {"fromPath", nullptr}, {"parts", {"keys"}}})),
            "Pick where to copy from.");
  // This path exists but is a file, and only a folder is accepted as a source.
  EXPECT_EQ(error_of(call("transfer_settings", {{"id", "a"}, {"fromPath", (b / "options.txt").string()}, {"parts", {"keys"}}})),
            "That folder does not exist.");

  // An id with no record: nothing is made for it.
  const std::string err = error_of(call("transfer_settings", {{"id", "ghost"}, {"fromId", "b"}, {"parts", {"keys", "config"}}}));
  EXPECT_NE(err.find("tarnwick.json"), std::string::npos) << err;
  // Although b is a valid source, the target's missing record stops the transfer before a folder
  // is created.
  EXPECT_FALSE(fs::exists(dir / "instances" / "ghost"));

  set_running("a");
  EXPECT_EQ(error_of(call("transfer_settings", {{"id", "a"}, {"fromId", "b"}, {"parts", {"keys"}}})),
            "Close the game before copying settings.");
}

TEST_F(SettingsCommands, SettingsSourcesListOtherInstancesThenOtherLaunchers) {
  // Both variables point into the temporary directory so that launchers installed on the machine
  // running the test cannot add entries.
  test::ScopedEnv appdata("APPDATA", (dir / "appdata").string());
  test::ScopedEnv home("USERPROFILE", (dir / "home").string());
  const fs::path older = make_instance("older", "Same");
  const fs::path newer = make_instance("newer", "Same");
  make_instance("bare", "No options");
  const fs::path folder_options = make_instance("odd", "Folder options");
  const fs::path self = make_instance("self", "Self");
  // Both instances share the label "Same", so the play time sets them apart: 2000 must be listed
  // before 1000.
  for (const auto& [folder, ms] : {std::pair{older, 1000}, std::pair{newer, 2000}}) {
    auto meta = instance::read_instance_meta(folder);
    meta.last_played_ms = ms;
    instance::write_instance_meta(folder, meta);
    test::write_file(folder / "options.txt", "fov:1\n");
  }
  // A folder named options.txt is not a settings file, so this instance must be left out.
  fs::create_directories(folder_options / "options.txt");
  test::write_file(self / "options.txt", "fov:1\n");
  const fs::path lunar = dir / "home" / ".lunarclient" / "profiles" / "1.21";
  test::write_file(lunar / "options.txt", "fov:1\n");
  // A profile with no options.txt, and here no global one to fall back on, gives no entry.
  fs::create_directories(dir / "home" / ".lunarclient" / "profiles" / "empty" / "config");

  const auto r = call("settings_sources", {{"id", "self"}});
  ASSERT_TRUE(r.ok) << r.json;
  const json list = json::parse(r.json);
  // Of five instances, bare and odd have no usable file and self is the one asking, which leaves
  // two; the Lunar profile 1.21 is the third entry.
  ASSERT_EQ(list.size(), 3u) << r.json;
  EXPECT_EQ(list[0], json({{"label", "Same"}, {"launcher", "Instance"}, {"path", (newer / "options.txt").string()}}));
  EXPECT_EQ(list[1]["path"], (older / "options.txt").string());
  EXPECT_EQ(list[2], json({{"label", "Lunar: Lunar 1.21"}, {"launcher", "Lunar"}, {"path", (lunar / "options.txt").string()}}));
  EXPECT_EQ(r.json.rfind(R"([{"label":"Same","launcher":"Instance","path":)", 0), 0u);

  // An unknown id is no error here. It matches no instance, so self is listed as well: 3 + 1 = 4.
  EXPECT_EQ(json::parse(call("settings_sources", {{"id", "nobody"}}).json).size(), 4u);
}

// A Lunar profile without settings of its own plays in the global game
// folder; its entry names the options.txt found there, which compares.
TEST_F(SettingsCommands, ALunarProfileInTheGlobalFolderNamesTheFileFound) {
  test::ScopedEnv appdata("APPDATA", (dir / "appdata").string());
  test::ScopedEnv home("USERPROFILE", (dir / "home").string());
  // Instance a does the asking, so its own file must not appear in the list.
  test::write_file(make_instance("a", "A") / "options.txt", "fov:0.25\n");
  const fs::path profile_mods = dir / "home" / ".lunarclient" / "profiles" / "shared" / "mods";
  fs::create_directories(profile_mods);
  test::JarBuilder("added", "1").write(profile_mods / "added.jar");
  const fs::path global = dir / "appdata" / ".minecraft" / "options.txt";
  test::write_file(global, "fov:0.5\n");

  const json list = json::parse(call("settings_sources", {{"id", "a"}}).json);
  // The same file appears twice, first under the Lunar profile and then as an entry of its own;
  // equal paths are not merged.
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0], json({{"label", "Lunar: Lunar shared"}, {"launcher", "Lunar"}, {"path", global.string()}}));
  EXPECT_EQ(list[1]["path"], global.string());
  // Feeds the listed path straight back, as it has to work as the input of a comparison.
  const auto compared = call("compare_settings", {{"id", "a"}, {"path", list[0]["path"]}, {"launcher", "Lunar"}});
  EXPECT_TRUE(compared.ok) << compared.json;
}

TEST_F(SettingsCommands, DeleteFpsResultRemovesEveryMatch) {
  const fs::path folder = make_instance("a");
  auto meta = instance::read_instance_meta(folder);
  // The time 20 occurs twice because results are deleted by time alone; one request has to remove
  // both and keep 10 and 30 in order.
  for (std::uint64_t at : {10u, 20u, 20u, 30u}) {
    instance::FpsResult r;
    r.at_ms = at;
    r.note = std::to_string(at);
    meta.fps_results.push_back(r);
  }
  instance::write_instance_meta(folder, meta);

  const auto r = call("delete_fps_result", {{"id", "a"}, {"atMs", 20}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  auto left = instance::read_instance_meta(folder).fps_results;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].at_ms, 10u);
  EXPECT_EQ(left[1].at_ms, 30u);
  // A time that matches nothing still succeeds and leaves the two remaining results in place.
  EXPECT_EQ(call("delete_fps_result", {{"id", "a"}, {"atMs", 99}}).json, "null");
  EXPECT_EQ(instance::read_instance_meta(folder).fps_results.size(), 2u);

  const std::string before = test::read_file(folder / "tarnwick.json");
  // The time must be a whole, non-negative JSON number. The text "10" is refused although a result
  // with time 10 is stored.
  for (const json& bad : {json(-1), json(1.5), json("10")}) {
    const std::string err = error_of(call("delete_fps_result", {{"id", "a"}, {"atMs", bad}}));
    EXPECT_EQ(err.rfind("invalid args `atMs` for command `delete_fps_result`: ", 0), 0u) << err;
  }
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), before);

  // An id that climbs out, one that contains a separator and one that is merely unknown all end in
  // an error naming the missing record.
  for (const char* id : {"..", "a/b", "ghost"})
    EXPECT_NE(error_of(call("delete_fps_result", {{"id", id}, {"atMs", 10}})).find("tarnwick.json"), std::string::npos)
        << id;
  EXPECT_FALSE(fs::exists(dir / "instances" / "tarnwick.json"));
}

}  // namespace
}  // namespace tw::app
