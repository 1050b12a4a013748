// Every command that takes a path from the page refuses one holding a NUL or
// another control character before any file is touched: the system would
// read "notes.txt\0/x.zip" as notes.txt.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "app/all_commands.hpp"
#include "command_calls.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "record/record.hpp"
#include "support/fixtures.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotes = "my own notes\n";

struct PagePathCommands : test::CommandState {
  fs::path victim = dir / "notes.txt";

  PagePathCommands() {
    start({.data = dir / "data", .web = test::web_client()});
    register_all_commands(table);
    const fs::path folder = files::instance_dir(dir / "data", "a");
    fs::create_directories(folder);
    instance::write_instance_meta(folder,
                                  instance::new_instance_meta("a", "Speed Pack", "1.21.1", "0.16.9", "blank", 4096, {}));
    test::write_file(folder / "options.txt", "fov:90");
    test::write_file(victim, std::string(kNotes));
  }
};

// Each command with its arguments; `P` stands for the path as a JSON string.
struct PathCase {
  const char* command;
  const char* args;
};
const PathCase kPathCommands[] = {
    {"add_files", R"({"id":"a","paths":[P]})"},
    {"music_set_folders", R"({"folders":[P]})"},
    {"music_cover", R"({"path":P,"size":64})"},
    {"music_open_folder", R"({"path":P})"},
    {"inspect_import", R"({"path":P})"},
    {"inspect_file", R"({"path":P})"},
    {"import_instance",
     R"({"from":P,"launcher":"Folder","options":{"name":"N","minecraft":"1.21.1","mods":true,"resourcepacks":true,)"
     R"("shaderpacks":true,"config":true,"options":true,"servers":true,"screenshots":true,"memory_mb":2048}})"},
    {"export_instance",
     R"({"id":"a","options":{"format":"zip","mods":true,"resourcepacks":true,"shaderpacks":true,"config":true,)"
     R"("options":true,"servers":true,"screenshots":true},"path":P})"},
    {"set_instance_icon", R"({"id":"a","path":P})"},
    {"skin_add", R"({"path":P,"name":"Mine","variant":"classic"})"},
    {"image_data_url", R"({"path":P})"},
    {"copy_settings", R"({"id":"a","path":P,"keys":["fov"]})"},
    {"compare_settings", R"({"id":"a","path":P,"launcher":"Minecraft"})"},
    {"transfer_settings", R"({"id":"a","fromPath":P,"parts":["options"]})"},
    {"studio_import", R"({"path":P})"},
    {"create_instance", R"({"req":{"name":"N","minecraft":"1.21.1","preset":"mrpack","path":P}})"},
    {"music_report", R"({"player":{"path":P,"title":"t","artist":"a","album":"b","playing":true,)"
                     R"("position_ms":0,"duration_ms":1},"prefs":null})"},
};

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

std::string with_path(std::string args, const std::string& path_json) {
  // The placeholder is a value, right after a colon or a bracket: a key may hold a P too.
  std::size_t at = args.find(":P");
  if (at == std::string::npos) at = args.find("[P");
  return args.replace(at + 1, 1, path_json);
}

TEST_F(PagePathCommands, APathHoldingAControlCharacterIsRefusedAndNoFileIsTouched) {
  const std::string base = victim.string();
  // The text after the victim's name is what a check below the decoding
  // would have seen; the system would have opened the victim itself.
  const std::string tails[] = {std::string("\0/x.zip", 7), "\x01/x.zip", "\n", "\x1f", "\x7f/x"};
  for (const PathCase& c : kPathCommands) {
    for (const std::string& tail : tails) {
      const std::string args = with_path(c.args, record::write_json(base + tail));
      const test::CommandAnswer a = call(c.command, args);
      EXPECT_FALSE(a.ok) << c.command << " " << args;
      EXPECT_EQ(a.json, R"("invalid path")") << c.command << " " << args;
    }
  }
  // Nothing beside the victim or in the instance was made or changed.
  EXPECT_EQ(test::read_file(victim), kNotes);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"data", "notes.txt"}));
  EXPECT_EQ(names_in(files::instance_dir(dir / "data", "a")),
            (std::set<std::string>{std::string(instance::kMetaFile), "options.txt"}));
}

// The page's dialogs give full paths. A relative one would be taken against
// the launcher's working folder, and a ".." step after a link against
// wherever the link leads: both are refused before any file is touched.
TEST_F(PagePathCommands, ARelativeOrClimbingPathIsRefusedAndNoFileIsTouched) {
  struct WorkingFolder {
    fs::path was = fs::current_path();
    explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
    ~WorkingFolder() { fs::current_path(was); }
  };
  const fs::path work = dir / "work";
  fs::create_directories(work);
  test::write_file(work / "notes.txt", std::string(kNotes));
  const WorkingFolder in(work);
  const std::string paths[] = {"notes.txt", "rel-out.zip", "../cwd-up.zip", "./notes.txt", "", ".",
                               "~/notes.txt", victim.string() + "/..", (dir / "work" / ".." / "notes.txt").string(),
                               (dir / ".." / dir.path().filename() / "notes.txt").string()};
  for (const PathCase& c : kPathCommands) {
    for (const std::string& path : paths) {
      const std::string args = with_path(c.args, record::write_json(path));
      const test::CommandAnswer a = call(c.command, args);
      EXPECT_FALSE(a.ok) << c.command << " " << args;
      EXPECT_EQ(a.json, R"("invalid path")") << c.command << " " << args;
    }
  }
  EXPECT_EQ(test::read_file(victim), kNotes);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"data", "notes.txt", "work"}));
  EXPECT_EQ(names_in(work), (std::set<std::string>{"notes.txt"}));
  EXPECT_EQ(names_in(files::instance_dir(dir / "data", "a")),
            (std::set<std::string>{std::string(instance::kMetaFile), "options.txt"}));
}

// A path with doubled or "." steps names the same file as its plain form;
// the command sees the plain form only, so the export, its temporary and the
// list that a start after a crash reads all spell it one way.
TEST_F(PagePathCommands, AnExportTargetIsTakenInItsPlainForm) {
  fs::create_directories(dir / "out");
  const std::string written = dir.path().native() + "//out/./pack.zip";
  const PathCase* export_case = std::find_if(std::begin(kPathCommands), std::end(kPathCommands), [](const PathCase& c) {
    return c.command == std::string_view("export_instance");
  });
  const std::string args = with_path(export_case->args, record::write_json(written));
  const test::CommandAnswer started = call("export_instance", args);
  ASSERT_TRUE(started.ok) << started.json;
  const nlohmann::json done = test::task_done_of(sink, started.json);
  EXPECT_EQ(done["ok"], true) << done;
  EXPECT_EQ(done["result"]["export"]["path"], (dir / "out" / "pack.zip").native()) << done;
  EXPECT_EQ(names_in(dir / "out"), (std::set<std::string>{"pack.zip"}));
}

// A command added later with a path argument joins the table above.
TEST(PagePathCommandList, EveryCommandWithAPathArgumentIsInTheTable) {
  CommandTable table;
  register_all_commands(table);
  const std::set<std::string> path_keys = {"path", "paths", "from", "fromPath", "folders"};
  std::set<std::string> listed;
  for (const PathCase& c : kPathCommands) listed.insert(c.command);
  for (const Command& c : table.all()) {
    for (const std::string& key : c.args) {
      if (path_keys.contains(key)) {
        EXPECT_TRUE(listed.contains(c.name)) << c.name << " takes " << key;
      }
    }
  }
  for (const std::string& name : listed) EXPECT_TRUE(table.find(name)) << name;
}

}  // namespace
}  // namespace tw::app
