/*
 * Checks the commands that look into packs and folders, list the places to import from, and export
 * an instance, each called by name with JSON arguments. The first fixture covers the commands that
 * answer directly. The second prepares an instance and follows exports, whose reply holds only a
 * job id while the outcome comes later as a "task-done" event in the sink. Its timed tests use
 * large worlds, so that an export is still at work while another command is asked.
 */
#include "commands/packs/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "command_calls.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/small_disk.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "record/json_value.hpp"
#include "commands/instances/commands.hpp"
#include "commands/settings/commands.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using Answer = test::CommandAnswer;

// The data folder is a subfolder of the test's own folder, which leaves room beside it for packs
// and game folders that are not part of the launcher's data.
struct PackCommands : test::CommandState {
  PackCommands() {
    start({.data = dir / "data"});
    register_pack_commands(table);
  }

  // Hides the base's call() so that tests can pass a JSON object and not text. Without arguments
  // it sends an empty object, which the test of missing keys relies on.
  Answer call(std::string name, const nlohmann::json& args = nlohmann::json::object()) {
    return test::call_command(table, *app, handle, std::move(name), args.dump());
  }
};

TEST_F(PackCommands, InspectFileAnswersWithTheRecord) {
  const fs::path pack = dir / "Speed Pack.mrpack";
  // The index names one mod file and a Minecraft version but no loader, so the answer counts one
  // mod, has a null loader and carries the note about Fabric. The options.txt under overrides is
  // what sets has_options.
  test::ZipBuilder()
      .add("modrinth.index.json",
           R"({"formatVersion": 1, "game": "minecraft", "name": "Speed", "dependencies": {"minecraft": "1.20.1"},
              "files": [{"path": "mods/sodium.jar"}]})")
      .add("overrides/options.txt", "o")
      .write(pack);
  const Answer a = call("inspect_file", {{"path", pack.string()}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"launcher":"Modrinth pack","kind":"mrpack","name":"Speed","path":")" + pack.string() +
                        R"(","minecraft":"1.20.1","loader":null,"mods":1,"resourcepacks":0,"shaderpacks":0,)"
                        R"("worlds":[],"has_options":true,"has_servers":false,"has_config":false,"schematics":0,)"
                        R"("notes":["This modpack is not for Fabric; its mods will not run here."]})");

  // An ordinary text file has no zip structure, so it fails when it is opened as an archive. The
  // message gives the accepted endings first and then that cause.
  test::write_file(dir / "notes.txt", "text");
  const Answer bad = call("inspect_file", {{"path", (dir / "notes.txt").string()}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, R"("This is not a pack file (.mrpack, .zip or .tarnwickpack): Not a zip archive")");
}

TEST_F(PackCommands, InspectImportAnswersWithTheFolder) {
  const fs::path game = dir / "game";
  // The files hold a single letter each, so the mod and the world are counted by where they lie,
  // not by valid content. Nothing in the folder tells the game version, hence the null below.
  test::write_file(game / "mods" / "a.jar", "j");
  test::write_file(game / "saves" / "World" / "level.dat", "l");
  const Answer a = call("inspect_import", {{"path", game.string()}});
  ASSERT_TRUE(a.ok) << a.json;
  const auto reply = nlohmann::json::parse(a.json);
  EXPECT_EQ(reply["launcher"], "Folder");
  EXPECT_EQ(reply["kind"], "folder");
  EXPECT_EQ(reply["name"], "game");
  EXPECT_EQ(reply["mods"], 1);
  EXPECT_EQ(reply["worlds"], nlohmann::json::parse(R"(["World"])"));
  EXPECT_TRUE(reply["minecraft"].is_null());

  // The path exists but is a file. The refusal is about picking a folder, not about a missing
  // path.
  const Answer file = call("inspect_import", {{"path", (game / "mods" / "a.jar").string()}});
  EXPECT_FALSE(file.ok);
  EXPECT_EQ(file.json, R"("Pick a folder.")");
}

TEST_F(PackCommands, ArgumentsAreRequiredTexts) {
  const Answer missing = call("inspect_file");
  EXPECT_FALSE(missing.ok);
  // rfind with position 0 can match only at the start, so this is a test for a prefix. The reason
  // after the colon is left open.
  EXPECT_EQ(missing.json.rfind(R"("invalid args `path` for command `inspect_file`: )", 0), 0u) << missing.json;
  const Answer number = call("inspect_import", {{"path", 5}});
  EXPECT_FALSE(number.ok);
  EXPECT_EQ(number.json.rfind(R"("invalid args `path` for command `inspect_import`: )", 0), 0u) << number.json;
}

TEST_F(PackCommands, ImportSourcesListsWhatIsFound) {
  // Both variables point into the test's folder, where nothing exists yet. Otherwise the launchers
  // installed on the machine running the test would appear in the list.
  test::ScopedEnv appdata("APPDATA", (dir / "AppData").string());
  test::ScopedEnv user("USERPROFILE", (dir / "User").string());
  const Answer none = call("import_sources");
  ASSERT_TRUE(none.ok) << none.json;
  EXPECT_EQ(none.json, "[]");

  // Created between two calls to the same app, so the second call must look at the disk again and
  // not repeat its first answer.
  test::write_file(dir / "AppData" / ".minecraft" / "options.txt", "o");
  const Answer one = call("import_sources");
  ASSERT_TRUE(one.ok) << one.json;
  const auto reply = nlohmann::json::parse(one.json);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0]["launcher"], "Minecraft");
  EXPECT_EQ(reply[0]["kind"], "folder");
  EXPECT_EQ(reply[0]["name"], ".minecraft folder");
}

}  // namespace
}  // namespace tw::app

namespace tw::app {
namespace {

struct ExportCommand : test::CommandState {
  ExportCommand() {
    // The base's start() has to be named in full, because this fixture's own start(id, target)
    // hides it.
    CommandState::start({.data = dir / "data", .web = test::web_client()});
    register_pack_commands(table);
    const fs::path folder = files::instance_dir(dir / "data", "a");
    // The instance must be in place before an export is asked for. Its id "a" is what the tests
    // pass, while its name "Speed Pack" appears in the job's label.
    fs::create_directories(folder);
    auto meta = instance::new_instance_meta("a", "Speed Pack", "1.21.1", "0.16.9", "blank", 4096, {});
    instance::write_instance_meta(folder, meta);
    test::write_file(folder / "options.txt", "fov:90");
  }

  // Returns the reply only, which on success holds the job's id. Whether the export worked must be
  // read from the event.
  Answer start(const std::string& id, const fs::path& target) {
    // The options are sent as an array, so each value is known by its place: the kind of pack
    // comes first and the list of worlds is the eighth, empty here.
    const nlohmann::json options = {"tarnwick", false, false, false, false, true, false, nlohmann::json::array(), false};
    return test::call_command(table, *app, handle, "export_instance",
                              nlohmann::json{{"id", id}, {"options", options}, {"path", target.string()}}.dump());
  }
  // The raw "task-done" payload of the job, to see its key order.
  std::string done_text(const Answer& started) {
    // EXPECT and not ASSERT, because the fatal macros can be used only in functions that return
    // nothing.
    EXPECT_TRUE(started.ok) << started.json;
    const auto done = test::task_done_of(sink, started.json);
    // The parsed event does not show how the payload was written, so the raw text is looked up
    // again by the job's id. Other jobs may have ended too, which is why the first event is not
    // simply taken.
    for (const auto& e : sink.named("task-done")) {
      if (record::parse_json(e.payload)["id"] == done["id"]) return e.payload;
    }
    return "";
  }
};

TEST_F(ExportCommand, TheJobReportsTheExportWithKeysInByteOrder) {
  const fs::path target = dir / "Speed Pack.tarnwickpack";
  const std::string done = done_text(start("a", target));
  const auto payload = record::parse_json(done);
  EXPECT_TRUE(done.starts_with(R"({"id":")")) << done;
  // Searched in the raw text to fix the order of the keys. The text stops at "bytes" because the
  // size depends on the archive; the number is compared with the real file below.
  EXPECT_NE(done.find(R"(","label":"Exporting Speed Pack","ok":true,"result":{"export":{"bundled":1,"bundled_mods":[],"bytes":)"),
            std::string::npos)
      << done;
  EXPECT_EQ(payload["result"]["export"]["bytes"], fs::file_size(target));
  EXPECT_EQ(payload["result"]["export"]["path"], target.string());
}

// Two exports of a large world compress on the blocking pool: each replies
// with its job id at once, and the runtime still answers other commands
// while both are at work.
TEST_F(ExportCommand, TheReplyComesAtOnceAndTheWorkIsTheJobs) {
  using namespace std::chrono_literals;
  register_settings_commands(table);
  const fs::path folder = files::instance_dir(dir / "data", "a");
  // 12 MiB for each region file. With three files, one export has 36 MiB to compress.
  std::string region(12u << 20, '\0');
  std::uint32_t x = 7;
  for (char& c : region) {
    // A simple generator with a fixed start gives the same bytes on every run. The unsigned
    // product wraps round at 32 bits, which is well defined, and the top byte is used because the
    // low bits of such a generator repeat quickly. Data like this hardly shrinks, which keeps the
    // exports busy.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  for (int i = 0; i < 3; ++i) test::write_file(folder / "saves" / "W" / "region" / ("r." + std::to_string(i) + ".mca"), region);
  // Every switch is off and only the world "W" is chosen, so what is bundled is exactly its three
  // region files.
  const nlohmann::json options = {"zip", false, false, false, false, false, false, {"W"}, false};
  std::vector<std::string> ids;
  for (const char* name : {"one.zip", "two.zip"}) {
    const auto started = test::call_command(
        table, *app, handle, "export_instance",
        nlohmann::json{{"id", "a"}, {"options", options}, {"path", (dir / name).string()}}.dump(), std::chrono::seconds(2));
    ASSERT_TRUE(started.ok) << started.json;
    ids.push_back(record::parse_json(started.json).get<std::string>());
  }
  const auto asked = std::chrono::steady_clock::now();
  const auto settings = test::call_command(table, *app, handle, "get_settings", "{}", std::chrono::seconds(2));
  EXPECT_TRUE(settings.ok);
  // Measured while the exports are at work. Had they taken over the runtime, this small command
  // would have had to wait for them.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms);
  // Counted after the answer: fewer than two finished jobs means that at least one export was
  // running throughout the question. Without this check a fast machine could pass without testing
  // anything.
  EXPECT_LT(sink.named("task-done").size(), 2u) << "both exports ended before the check";
  for (const auto& id : ids) {
    // The ids were unwrapped from their JSON quotes above, and task_done_of takes the reply as
    // JSON text, so the quotes are put back.
    const auto done = test::task_done_of(sink, nlohmann::json(id).dump());
    EXPECT_EQ(done["ok"], true) << done;
    EXPECT_EQ(done["result"]["export"]["bundled"], 3) << done;
  }
}

TEST_F(ExportCommand, FailuresAndRefusals) {
  // The folder "none" does not exist. This shows only once the job creates its file, so the reply
  // is still a success and the failure arrives in the event.
  const auto missing = record::parse_json(done_text(start("a", dir / "none" / "x.zip")));
  EXPECT_EQ(missing["ok"], false);
  // Only the start is compared, because the words after the colon come from the system.
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("create " + (dir / "none" / "x.zip").string() + ": "))
      << missing;

  // The id tries to leave the instances folder. Unlike the missing target folder, this is refused
  // in the reply itself.
  const Answer climbing = start("../../x", dir / "x.zip");
  EXPECT_FALSE(climbing.ok);
  EXPECT_NE(climbing.json.find("tarnwick.json"), std::string::npos) << climbing.json;
  EXPECT_EQ(sink.named("task-done").size(), 1u);  // no job for it

  // Through the link the target's text does not lie under the data folder although the real place
  // does, so comparing the texts alone would let it through.
  fs::create_directory_symlink(dir / "data", dir / "link");
  for (const fs::path& inside : {dir / "data" / "x.zip", dir / "link" / "instances" / "x.zip"}) {
    const Answer refused = start("a", inside);
    EXPECT_FALSE(refused.ok) << inside;
    EXPECT_EQ(refused.json, nlohmann::json(inside.string() + " is inside the launcher's data folder").dump());
  }
  // A ".." step is no path the page gives.
  const Answer climbing_in = start("a", dir / "elsewhere" / ".." / "data" / "x.zip");
  EXPECT_FALSE(climbing_in.ok);
  EXPECT_EQ(climbing_in.json, R"("invalid path")");
  // A refusal must also leave no file. The second place is where the path through the link really
  // leads.
  EXPECT_FALSE(fs::exists(dir / "data" / "x.zip"));
  EXPECT_FALSE(fs::exists(dir / "data" / "instances" / "x.zip"));
}

}  // namespace
}  // namespace tw::app

namespace tw::app {
namespace {

// While an export deflates a large world, a command that reads its files
// on the blocking pool still answers within a second: the export's deflate
// has threads of its own.
TEST_F(ExportCommand, ACommandOnTheBlockingPoolAnswersDuringAnExport) {
  using namespace std::chrono_literals;
  register_instance_commands(table);
  const fs::path folder = files::instance_dir(dir / "data", "a");
  // One region of 64 MiB and four of 12 MiB make 112 MiB of data that does not shrink, enough to
  // keep the export deflating for a while on several files.
  test::write_file(folder / "saves" / "W" / "region" / "r.0.0.mca", test::incompressible(64u << 20));
  for (int i = 1; i <= 4; ++i)
    test::write_file(folder / "saves" / "W" / "region" / ("r." + std::to_string(i) + ".0.mca"),
                     test::incompressible(12u << 20));
  const nlohmann::json options = {"zip", false, false, false, false, false, false, {"W"}, false};
  const auto started = test::call_command(
      table, *app, handle, "export_instance",
      nlohmann::json{{"id", "a"}, {"options", options}, {"path", (dir / "w.zip").string()}}.dump(), 2s);
  ASSERT_TRUE(started.ok) << started.json;
  // Gives the job time to get from its reply to the actual compressing; asked at once, the command
  // might be answered before the pool had anything to compete with.
  std::this_thread::sleep_for(300ms);
  const auto asked = std::chrono::steady_clock::now();
  const auto listed = test::call_command(table, *app, handle, "list_instances", "{}", 5s);
  const auto took = std::chrono::steady_clock::now() - asked;
  // Read right after the answer and before waiting for the job. Later the event would be there in
  // every case and would say nothing about the moment of the question.
  const bool exporting = sink.named("task-done").empty();
  EXPECT_TRUE(listed.ok) << listed.json;
  // The export is waited for even when the test is about to be skipped, so it is checked and
  // finished before the folder goes away.
  const auto done = test::task_done_of(sink, started.json);
  EXPECT_EQ(done["ok"], true) << done;
  // If the export was already over, a quick answer proves nothing, so the test is skipped and not
  // counted as passed.
  if (!exporting) GTEST_SKIP() << "the export ended before the command was asked";
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

}  // namespace
}  // namespace tw::app
