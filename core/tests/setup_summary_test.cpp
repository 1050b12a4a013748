/*
 * Checks the summary and the detailed view computed for one instance, and the JSON written from
 * them. The fixture keeps the instance's meta in memory and gives it a real folder on disk. Tests
 * edit either one and ask for a fresh summary, so a single test can follow a value through several
 * states. The last test also fixes the key order of the JSON, with the view extending the
 * summary's keys.
 */
#include "setup/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/data_dir.hpp"
#include "record/json_value.hpp"
#include "support/fixtures.hpp"

namespace tw::setup {
namespace {

using namespace instance;

namespace fs = std::filesystem;

// Declaration order matters: folder is derived from data, so data has to be constructed first. The
// constructor makes only the instance folder, leaving mods absent until a test adds it.
struct InstanceCmdSummary : ::testing::Test {
  test::TempDir data;
  InstanceMeta meta = instance::new_instance_meta("inst", "Inst", "1.21.1", "0.16.0", "blank", 4096, {});
  fs::path folder = files::instance_dir(data.path(), "inst");

  InstanceCmdSummary() { fs::create_directories(folder); }
  InstanceSummary summary(const std::vector<client::ClientJar>& jars = {}) {
    // The meta is handed over directly, so changes to it show in the next call without being
    // written to disk.
    return instance_summary(data.path(), jars, meta, std::nullopt);
  }
};

std::vector<std::string> keys_of(const std::string& json) {
  std::vector<std::string> out;
  // ordered_json keeps keys as they appear in the text; plain nlohmann::json would sort them and
  // hide the written order.
  const auto parsed = nlohmann::ordered_json::parse(json);
  for (const auto& [key, value] : parsed.items()) out.push_back(key);
  return out;
}

TEST_F(InstanceCmdSummary, CountsEnabledUserJarsByNameOnly) {
  for (const char* name : {"a.jar", "b.jar.disabled", "tarnwick-client-1.21.1.jar", "tarnwick-bench.jar", "C.JAR",
                           "notes.txt", "tarnwick-client-.jar"})
    test::write_file(folder / "mods" / name, "x");
  // Only a.jar counts. The disabled jar, the uppercase suffix and the text file are skipped, and
  // so are the three tarnwick names, even the one with nothing after the last hyphen.
  EXPECT_EQ(summary().mod_count, 1u);
  // Names that only look like the launcher's own jars count, folders too.
  test::write_file(folder / "mods" / "tarnwick-clientx.jar", "x");
  test::write_file(folder / "mods" / "short.jar", "x");
  fs::create_directories(folder / "mods" / "dir.jar");
  // a.jar plus the three new entries makes 4. The contents are a single "x" and one entry is a
  // folder, so neither validity nor file type matters.
  EXPECT_EQ(summary().mod_count, 4u);
}

TEST_F(InstanceCmdSummary, NoModsFolderCountsNothing) { EXPECT_EQ(summary().mod_count, 0u); }

TEST_F(InstanceCmdSummary, FourModIconsByTitleInByteOrder) {
  // Numbered file names keep the record's keys unrelated to the titles, so sorting by key would
  // give a different result.
  int n = 0;
  for (const char* title : {"Zeta", "alpha", "Beta", "Gamma", "Delta", "Eta"}) {
    ContentRef ref{"p", "v", "1", title, std::string("icon-") + title, ContentKind::mod};
    meta.content["mods/" + std::to_string(n++) + ".jar"] = ref;
  }
  // These three titles would sort ahead of Beta, but a mod without an icon takes up no slot, and
  // resource packs and shaders are not considered.
  meta.content["mods/no-icon.jar"] = ContentRef{"p", "v", "1", "Aaa", std::nullopt, ContentKind::mod};
  meta.content["resourcepacks/a.zip"] = ContentRef{"p", "v", "1", "AAA", "icon-pack", ContentKind::resourcepack};
  meta.content["shaderpacks/a.zip"] = ContentRef{"p", "v", "1", "AAB", "icon-shader", ContentKind::shader};
  // In byte order capitals come before lowercase: Beta, Delta, Eta, Gamma, Zeta, alpha. The first
  // four are kept, so alpha drops out despite its letter.
  EXPECT_EQ(summary().icons, (std::vector<std::string>{"icon-Beta", "icon-Delta", "icon-Eta", "icon-Gamma"}));
}

TEST_F(InstanceCmdSummary, IconPathOnlyForARegularFileInsideTheFolder) {
  meta.icon = "icon.png";
  EXPECT_EQ(summary().icon_path, std::nullopt);  // named but deleted
  test::write_file(folder / "icon.png", "png");
  EXPECT_EQ(summary().icon_path, std::optional<std::string>((folder / "icon.png").string()));
  // The name exists on disk but is a folder, so existence alone is not enough.
  fs::create_directories(folder / "icon.gif");
  meta.icon = "icon.gif";
  EXPECT_EQ(summary().icon_path, std::nullopt);
  // The target lies outside the instance folder, and a path that climbs out with .. gives no icon.
  test::write_file(data / "outside.png", "png");
  meta.icon = "../../outside.png";
  EXPECT_EQ(summary().icon_path, std::nullopt);
}

TEST_F(InstanceCmdSummary, GcClientAndPath) {
  // With no collector set in the meta, the summary reports "auto" instead of an empty value.
  EXPECT_EQ(summary().gc, "auto");
  meta.gc = "g1";
  EXPECT_EQ(summary().gc, "g1");
  // One jar for 1.21.1 serves both 1.21.1 and 1.21, while 1.20.4 finds no match.
  const std::vector<client::ClientJar> jars{{"1.21.1", "/jars/c.jar"}};
  EXPECT_TRUE(summary(jars).client_available);
  meta.minecraft = "1.21";  // served through the alias table
  EXPECT_TRUE(summary(jars).client_available);
  meta.minecraft = "1.20.4";
  EXPECT_FALSE(summary(jars).client_available);
  EXPECT_EQ(summary().path, folder.string());
}

TEST_F(InstanceCmdSummary, WritesEveryKeyInOrderWithNulls) {
  const std::vector<std::string> summary_keys{
      "id",          "name",           "minecraft",       "fabric_loader",   "preset",    "created_ms",
      "last_played_ms", "last_launch", "best_to_title_ms", "memory_mb",       "app_cds",   "java_override",
      "tarnwick_client", "client_available", "mod_count", "icons",           "running",   "playtime_ms",
      "icon_path",   "window_mode",    "gc",              "synced",          "last_crash", "favorite",
      "fps_boost",   "path",           "run_marks"};
  const std::string json = record::write_json(summary());
  EXPECT_EQ(keys_of(json), summary_keys);
  const auto parsed = nlohmann::json::parse(json);
  // Unset values are written as null and not left out, so readers get the same set of keys for
  // every instance.
  for (const char* key : {"last_played_ms", "last_launch", "best_to_title_ms", "java_override", "icon_path", "last_crash",
                          "run_marks"})
    EXPECT_TRUE(parsed[key].is_null()) << key;

  InstanceSpec spec;
  spec.java = "/java/bin/java";
  spec.java_version = "21.0.4";
  // Set on the meta while the Java path and version go in the spec, so the view has to draw on
  // both.
  meta.fast_java = true;
  const InstanceView view = instance_view(summary(), folder, meta, spec, std::nullopt);
  // The view's JSON is flat: all summary keys first, in the same order, then seven of its own.
  std::vector<std::string> view_keys = summary_keys;
  for (const char* key : {"java_version", "fast_java", "java_path", "dir", "graphics_preset", "fps_results", "mods_backups"})
    view_keys.push_back(key);
  const std::string view_json = record::write_json(view);
  EXPECT_EQ(keys_of(view_json), view_keys);
  const auto v = nlohmann::json::parse(view_json);
  EXPECT_EQ(v["java_version"], "21.0.4");
  EXPECT_EQ(v["java_path"], "/java/bin/java");
  EXPECT_EQ(v["fast_java"], true);
  EXPECT_TRUE(v["graphics_preset"].is_null());
  EXPECT_EQ(v["id"], "inst");
}

}  // namespace
}  // namespace tw::setup
