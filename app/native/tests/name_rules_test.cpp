// Every command that takes a name or label from the page, against one rule:
// no control or bidi character reaches a record or a list, a name left
// empty by the rule is refused, and a refusal shows what it echoes with its
// control characters escaped.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "command_calls.hpp"
#include "commands/accounts/commands.hpp"
#include "commands/content/commands.hpp"
#include "commands/instances/commands.hpp"
#include "commands/packs/commands.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "record/json_value.hpp"
#include "support/fixtures.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// One instance with the id "a" and one picture serve every row of the table, so a row that
// succeeds changes what the checks at the end read.
struct NameRules : test::CommandState {
  // Built from the base's temporary folder, which already exists at this point because base
  // classes are constructed before members.
  fs::path folder = files::instance_dir(dir.path(), "a");
  fs::path skin = dir / "picked.png";

  NameRules() {
    start();
    register_instance_commands(table);
    register_pack_commands(table);
    register_account_commands(table);
    register_content_commands(table);
    fs::create_directories(folder / "mods");
    auto meta = instance::new_instance_meta("a", "A", "1.21.4", "0.16.9", "blank", 4096, {});
    meta.created_ms = 1;
    instance::write_instance_meta(folder, meta);
    // A real 64 by 64 picture, so the skin rows are decided by their names and the one with a
    // usable name can succeed.
    test::write_file(skin, test::png_bytes(64, 64, test::Rgba{9, 99, 199, 255}));
    // A file another program named with a bidi control: the listing shows it.
    test::JarBuilder("odd", "1.0").write(folder / "mods" / "c\u202ed.jar");
  }

  std::string import_args(const std::string& name_json) const {
    return R"({"from":")" + dir.path().string() + R"(","launcher":"folder","options":{"name":)" + name_json +
           R"(,"minecraft":"1.21.4","mods":false,"resourcepacks":false,"shaderpacks":false,"config":false,)"
           R"("options":false,"servers":false,"screenshots":false,"memory_mb":4096}})";
  }
};

TEST_F(NameRules, EveryCommandTakingANameOrLabel) {
  const std::string skin_path = skin.string();
  struct Row {
    const char* what;
    std::string command;
    std::string args;
    std::string error;  // empty: the command succeeds
  };
  const std::vector<Row> rows = {
      {"create: only a bidi control", "create_instance",
       R"({"req":{"name":"\u202e","minecraft":"1.21.4","preset":"blank"}})", "Give the instance a name."},
      {"create: C1 controls and spaces", "create_instance",
       R"({"req":{"name":" \u0085\u009b ","minecraft":"1.21.4","preset":"blank"}})", "Give the instance a name."},
      {"import: empty", "import_instance", import_args(R"("")"), "Give the instance a name."},
      {"import: bidi controls only", "import_instance", import_args(R"("\u2066\u202e\u2069")"),
       "Give the instance a name."},
      {"update: a bidi override dropped", "update_instance", R"({"id":"a","patch":{"name":"a\u202eb"}})", ""},
      {"skin: bidi controls only", "skin_add",
       R"({"path":")" + skin_path + R"(","name":"\u202e\u200f","variant":"classic"})", "Give the skin a name."},
      {"skin: empty", "skin_add", R"({"path":")" + skin_path + R"(","name":"","variant":"classic"})",
       "Give the skin a name."},
      {"skin: a bidi override dropped", "skin_add",
       R"({"path":")" + skin_path + R"(","name":"x\u202ey","variant":"classic"})", ""},
      {"cape: empty", "cape_save", R"({"dataUrl":"data:image/png;base64,AAAA","name":""})", "Give the cape a name."},
      {"cape: controls only", "cape_save", R"({"dataUrl":"data:image/png;base64,AAAA","name":"\u0085 \u061c"})",
       "Give the cape a name."},
      {"freeze: C1 controls in no file's name", "set_frozen",
       R"({"id":"a","file":"a\u0085\u009bb.jar","projectId":null,"frozen":true})",
       "bad file name: a\\u0085\\u009bb.jar"},
      {"freeze: a bidi override in no file's name", "set_frozen",
       R"({"id":"a","file":"a\u202eb.jar","projectId":null,"frozen":true})", "bad file name: a\\u202eb.jar"},
      {"freeze: a name the listing shows", "set_frozen",
       R"({"id":"a","file":"c\u202ed.jar","projectId":null,"frozen":true})", ""},
      {"switch: a NUL in the name", "set_content_enabled",
       R"({"id":"a","kind":"mod","file":"a\u0000b.jar","enabled":false})", "bad file name: a\\x00b.jar"},
      {"freeze: an escape sequence in the project id", "set_frozen",
       R"({"id":"a","file":"c.jar","projectId":"a\u001b[31mb","frozen":true})", "bad project id: a\\x1b[31mb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The rows run in order against the same app and folder; nothing is reset between them.
    const test::CommandAnswer answer = call(row.command, row.args);
    if (row.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.json;
    } else {
      EXPECT_EQ(error_of(answer), row.error);
    }
  }
  // What the commands that succeeded kept.
  const instance::InstanceMeta meta = instance::read_instance_meta(folder);
  // The patch sent "a", a bidi override and "b". The control is dropped and the rest is kept, so
  // the name is "ab" and the update is not refused.
  EXPECT_EQ(meta.name, "ab");
  EXPECT_EQ(meta.frozen, std::vector<std::string>{"c\u202ed.jar"});
  const nlohmann::json library = record::parse_json(test::read_file(dir / "skins" / "library.json"));
  // Three skin rows were sent and one entry exists, so the two refused names left nothing in the
  // library.
  ASSERT_EQ(library["skins"].size(), 1u);
  EXPECT_EQ(library["skins"][0]["name"], "xy");
  // The refused create and import rows must not leave an instance folder of this name behind.
  EXPECT_FALSE(fs::exists(files::instances_dir(dir.path()) / "instance"));
  // No job has reported an end, so the two refused imports were answered directly and not through
  // a job.
  EXPECT_EQ(sink.named("task-done").size(), 0u);
}

}  // namespace
}  // namespace tw::app
