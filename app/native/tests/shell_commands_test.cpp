#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/instance_idle.hpp"
#include "app/process_start.hpp"
#include "command_harness.hpp"
#include "settings/shell.hpp"

namespace fs = std::filesystem;
using tw::test::CommandHarness;

namespace {

// Every command the page may invoke; the synchronous ones are listed apart.
const std::vector<std::string> kAllCommands = {
    "app_info", "app_ready", "third_party_notices", "list_releases", "check_update", "install_update",
    "get_settings", "set_settings", "accept_terms",
    "java_runtimes", "install_java",
    "list_accounts", "add_account", "set_active_account", "remove_account", "skin_profile", "skin_library",
    "skin_add", "skin_use", "skin_remove", "skin_image", "skin_reset", "skin_set_variant", "cape_save",
    "cape_remove", "cape_set_active", "official_cape", "image_data_url",
    "launch_instance", "play_into", "disable_mod_and_retry", "run_fps_bench", "stop_instance", "game_log",
    "instant_warm", "instant_cool",
    "list_instances", "get_instance", "create_instance", "update_instance", "delete_instance",
    "duplicate_instance", "repair_instance", "set_favorite", "set_instance_icon", "set_synced",
    "set_fabric_loader", "fabric_versions", "minecraft_versions", "list_screenshots", "jump_in", "ping_server",
    "open_folder",
    "search", "browse_search", "search_modpacks", "project_versions", "install_modpack", "install_datapack",
    "list_content", "identify_content", "set_content_enabled", "remove_content", "set_frozen", "install_project",
    "check_updates", "apply_updates", "update_all", "rollback_mods", "check_mods", "add_files", "list_files",
    "folder_summary", "recycle_file", "reveal_file",
    "import_sources", "inspect_import", "inspect_file", "import_instance", "export_instance",
    "open_crash_report", "dismiss_crash", "delete_fps_result", "storage_scan", "storage_clean", "apply_preset",
    "copy_settings", "compare_settings", "transfer_settings", "settings_sources", "pc_info", "gpu_preference",
    "set_gpu_preference",
    "studio_state", "studio_choose", "studio_preview", "studio_textures", "studio_import", "studio_local_packs",
    "studio_pack", "studio_apply", "studio_open_packsmc", "brand_textures",
    "friends_get", "friend_request", "friend_accept", "friend_remove", "share_send", "share_delete",
    "share_install",
    "music_library", "music_set_folders", "music_cover", "music_report", "music_open_folder", "spotify_add",
    "spotify_remove", "spotify_links", "spotify_open", "spotify_item", "spotify_search", "media_now",
    "media_cover", "media_control",
};
const std::set<std::string> kSyncCommands = {
    "app_info", "app_ready", "third_party_notices", "list_accounts", "add_account", "set_active_account",
    "remove_account", "open_folder", "reveal_file", "open_crash_report", "studio_state", "studio_choose",
    "studio_open_packsmc", "spotify_open", "spotify_remove", "spotify_links", "music_report",
    "music_open_folder",
};
// Argument keys of the commands whose arguments are fixed here.
const std::map<std::string, std::vector<std::string>> kArgs = {
    {"app_info", {"state"}},
    {"app_ready", {"state"}},
    {"third_party_notices", {"app"}},
    {"list_releases", {"state"}},
    {"check_update", {"app", "state"}},
    {"install_update", {"app", "state", "tag"}},
    {"get_settings", {"state"}},
    {"set_settings", {"app", "state", "settings"}},
    {"accept_terms", {"state", "version"}},
};

std::vector<std::string> read_lines(const fs::path& p) {
  std::istringstream in(tw::test::read_file(p));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(CommandList, HoldsEveryCommandOnceWithItsModeAndArguments) {
  ASSERT_EQ(kAllCommands.size(), 124u);
  EXPECT_EQ(std::set<std::string>(kAllCommands.begin(), kAllCommands.end()).size(), 124u);
  for (const auto& name : kSyncCommands)
    EXPECT_NE(std::find(kAllCommands.begin(), kAllCommands.end(), name), kAllCommands.end()) << name;

  tw::app::CommandTable table;
  tw::app::register_settings_commands(table);
  ASSERT_FALSE(table.all().empty());
  std::set<std::string> seen;
  for (const auto& c : table.all()) {
    EXPECT_TRUE(seen.insert(c.name).second) << "registered twice: " << c.name;
    EXPECT_NE(std::find(kAllCommands.begin(), kAllCommands.end(), c.name), kAllCommands.end()) << c.name;
    EXPECT_EQ(c.mode == tw::app::Mode::sync, kSyncCommands.contains(c.name)) << c.name;
    auto args = kArgs.find(c.name);
    ASSERT_NE(args, kArgs.end()) << c.name;
    EXPECT_EQ(c.args, args->second) << c.name;
  }
}

TEST(InstanceIdleGuard, RefusesOnlyForTheRunningInstance) {
  CommandHarness h;
  h.app->running_games.with([](auto& games) { games["b"] = nullptr; });

  EXPECT_NO_THROW(tw::app::ensure_instance_idle(*h.app, "a", "adding files"));
  EXPECT_NO_THROW(tw::app::ensure_instance_idle(*h.app, "not an instance", "adding files"));
  EXPECT_EQ(h.hooks->stops, 2);  // the warm game is ended each time the guard passes

  try {
    tw::app::ensure_instance_idle(*h.app, "b", "changing graphics settings (Minecraft saves its own on exit)");
    ADD_FAILURE() << "no refusal";
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "Close the game before changing graphics settings (Minecraft saves its own on exit).");
  }
  EXPECT_EQ(h.hooks->stops, 2);  // a refusal leaves the warm game alone
}

TEST(AppReady, AppendsOneLinePerCall) {
  CommandHarness h;
  tw::test::write_file(h.dir / "startup.log", "earlier line\n");
  const auto before = tw::system_clock().unix_ms();
  for (int i = 0; i < 2; ++i) {
    auto r = h.call("app_ready");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "null");
  }
  auto lines = read_lines(h.dir / "startup.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier line");
  const std::regex form(R"((\d+) ui_ready_ms=(\d+))");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(lines[1], m1, form)) << lines[1];
  ASSERT_TRUE(std::regex_match(lines[2], m2, form)) << lines[2];
  EXPECT_GE(std::stoll(m1[1]), before);
  EXPECT_LE(std::stoll(m1[2]), std::stoll(m2[2]));
  EXPECT_TRUE(tw::test::read_file(h.dir / "startup.log").ends_with("\n"));
}

TEST(AppReady, UnwritableLogIsIgnored) {
  CommandHarness h;
  // A folder in the file's place, and a FIFO that would block a writer.
  fs::create_directory(h.dir / "startup.log");
  EXPECT_EQ(h.call("app_ready").json, "null");

  CommandHarness fifo;
  ASSERT_EQ(::mkfifo((fifo.dir / "startup.log").c_str(), 0600), 0);
  auto r = fifo.call("app_ready");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
}

TEST(AppReady, ReadOnlyLogIsLeftAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  CommandHarness h;
  tw::test::write_file(h.dir / "startup.log", "kept\n");
  fs::permissions(h.dir / "startup.log", fs::perms::owner_read);
  auto r = h.call("app_ready");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(tw::test::read_file(h.dir / "startup.log"), "kept\n");
}

TEST(AppInfo, ReportsVersionDataDirAndClientVersions) {
  CommandHarness none;
  auto r = none.call("app_info");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, R"({"version":"1.0.5","data_dir":)" + nlohmann::json(none.dir.path().string()).dump() +
                        R"(,"client_versions":[]})");

  CommandHarness jars({}, {{"1.21.1", "/r/tarnwick-client-1.21.1.jar"}});
  EXPECT_TRUE(jars.call("app_info").json.ends_with(R"("client_versions":["1.21.1","1.21"]})"));
}

TEST(AppInfo, DataDirThatIsNotUtf8Fails) {
  tw::test::TempDir dir;
  tw::app::App app(dir / std::string("bad-\xff"), {});
  try {
    tw::app::app_info(app);
    ADD_FAILURE() << "no error";
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "path contains invalid UTF-8 characters");
  }
}

TEST(ThirdPartyNotices, ReadsTheFileOfTheResourceFolder) {
  CommandHarness h;
  tw::test::write_file(h.resources / "THIRD-PARTY-NOTICES.txt", "zlib \xC3\xA9\n");
  auto r = h.call("third_party_notices");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "\"zlib \xC3\xA9\\n\"");
}

TEST(ThirdPartyNotices, ReadFailuresNameThePath) {
  CommandHarness h;
  const std::string path = (h.resources / "THIRD-PARTY-NOTICES.txt").string();
  auto missing = h.call("third_party_notices");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, nlohmann::json("Cannot read " + path + ": No such file or directory").dump());

  tw::test::write_file(path, "ok \xff");
  auto bad = h.call("third_party_notices");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, nlohmann::json("Cannot read " + path + ": stream did not contain valid UTF-8").dump());
}

TEST(ProcessStart, IsFixedOnceTaken) {
  tw::app::mark_process_start();
  const auto first = tw::app::process_start();
  tw::app::mark_process_start();
  EXPECT_EQ(tw::app::process_start(), first);
  EXPECT_LE(first, std::chrono::steady_clock::now());
}
