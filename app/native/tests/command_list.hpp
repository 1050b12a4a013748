#pragma once
// Every command the page may invoke, by owning subsystem, with the argument
// keys the page sends, in reading order; the synchronous ones; and the one
// list of commands not built yet. The command-list test holds the launcher's
// registered table to these; the page's `api` object is generated from that
// table.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tw::test {

struct ListedCommand {
  std::string name;
  std::vector<std::string> args;
};

struct Subsystem {
  std::string name;
  std::vector<ListedCommand> commands;
};

inline const std::vector<Subsystem> kSubsystems = {
    {"Application shell",
     {
         {"app_info", {}},
         {"app_ready", {}},
         {"third_party_notices", {}},
         {"list_releases", {}},
         {"check_update", {}},
         {"install_update", {"tag"}},
     }},
    {"Launcher data store",
     {
         {"get_settings", {}},
         {"set_settings", {"settings"}},
         {"accept_terms", {"version"}},
     }},
    {"Game installation",
     {
         {"java_runtimes", {}},
         {"install_java", {"major"}},
     }},
    {"Accounts and skins",
     {
         {"list_accounts", {}},
         {"add_account", {}},
         {"set_active_account", {"uuid"}},
         {"remove_account", {"uuid"}},
         {"skin_profile", {}},
         {"skin_library", {}},
         {"skin_add", {"path", "name", "variant"}},
         {"skin_use", {"id", "variant"}},
         {"skin_remove", {"id"}},
         {"skin_image", {"kind", "id"}},
         {"skin_reset", {}},
         {"skin_set_variant", {"variant"}},
         {"cape_save", {"dataUrl", "name", "frameMs"}},
         {"cape_remove", {"id"}},
         {"cape_set_active", {"id"}},
         {"official_cape", {"capeId"}},
         {"image_data_url", {"path"}},
     }},
    {"Game launch and in-game link",
     {
         {"launch_instance", {"id"}},
         {"play_into", {"id", "server", "world"}},
         {"disable_mod_and_retry", {"id", "file"}},
         {"run_fps_bench", {"id"}},
         {"stop_instance", {"id"}},
         {"game_log", {"id"}},
         {"instant_warm", {}},
         {"instant_cool", {}},
     }},
    {"Instance management",
     {
         {"list_instances", {}},
         {"get_instance", {"id"}},
         {"create_instance", {"req"}},
         {"update_instance", {"id", "patch"}},
         {"delete_instance", {"id"}},
         {"duplicate_instance", {"id"}},
         {"repair_instance", {"id"}},
         {"set_favorite", {"id", "favorite"}},
         {"set_instance_icon", {"id", "path"}},
         {"set_synced", {"id", "kind", "on"}},
         {"set_fabric_loader", {"id", "version"}},
         {"fabric_versions", {"id"}},
         {"minecraft_versions", {}},
         {"list_screenshots", {}},
         {"jump_in", {}},
         {"ping_server", {"ip"}},
         {"open_folder", {"id", "sub"}},
     }},
    {"Modrinth catalogue",
     {
         {"search", {"query", "kind", "minecraft", "sort", "offset"}},
         {"browse_search", {"query", "kind", "minecraft", "sort", "offset"}},
         {"search_modpacks", {"query", "offset"}},
         {"project_versions", {"projectId", "kind", "minecraft"}},
         {"install_modpack", {"projectId", "title"}},
         {"install_datapack", {"id", "projectId", "title", "world", "versionId"}},
     }},
    {"Content management",
     {
         {"list_content", {"id"}},
         {"identify_content", {"id"}},
         {"set_content_enabled", {"id", "kind", "file", "enabled"}},
         {"remove_content", {"id", "kind", "file"}},
         {"set_frozen", {"id", "file", "projectId", "frozen"}},
         {"install_project", {"id", "projectId", "title", "kind", "versionId"}},
         {"check_updates", {"id"}},
         {"apply_updates", {"id", "files"}},
         {"update_all", {"id", "files"}},
         {"rollback_mods", {"id", "backupId"}},
         {"check_mods", {"id"}},
         {"add_files", {"id", "paths"}},
         {"list_files", {"id", "folder"}},
         {"folder_summary", {"id"}},
         {"recycle_file", {"id", "folder", "name"}},
         {"reveal_file", {"id", "folder", "name"}},
     }},
    {"Modpack exchange",
     {
         {"import_sources", {}},
         {"inspect_import", {"path"}},
         {"inspect_file", {"path"}},
         {"import_instance", {"from", "launcher", "options"}},
         {"export_instance", {"id", "options", "path"}},
     }},
    {"Diagnostics and tuning",
     {
         {"open_crash_report", {"id"}},
         {"dismiss_crash", {"id"}},
         {"delete_fps_result", {"id", "atMs"}},
         {"storage_scan", {}},
         {"storage_clean", {"groups"}},
         {"apply_preset", {"id", "preset"}},
         {"copy_settings", {"id", "path", "keys"}},
         {"compare_settings", {"id", "path", "launcher"}},
         {"transfer_settings", {"id", "fromId", "fromPath", "parts"}},
         {"settings_sources", {"id"}},
         {"pc_info", {}},
         {"gpu_preference", {}},
         {"set_gpu_preference", {"fast"}},
     }},
    {"Styles studio",
     {
         {"studio_state", {}},
         {"studio_choose", {"slot", "source"}},
         {"studio_preview", {"slot", "source"}},
         {"studio_textures", {"query"}},
         {"studio_import", {"path"}},
         {"studio_local_packs", {}},
         {"studio_pack", {"project", "title"}},
         {"studio_apply", {"id"}},
         {"studio_open_packsmc", {}},
         {"brand_textures", {}},
     }},
    {"Friends and presence",
     {
         {"friends_get", {}},
         {"friend_request", {"name"}},
         {"friend_accept", {"uuid"}},
         {"friend_remove", {"uuid"}},
         {"share_send", {"to", "id", "what"}},
         {"share_delete", {"id"}},
         {"share_install", {"share", "instance"}},
     }},
    {"Music and media",
     {
         {"music_library", {}},
         {"music_set_folders", {"folders"}},
         {"music_cover", {"path", "size"}},
         {"music_report", {"player", "prefs"}},
         {"music_open_folder", {"path"}},
         {"spotify_add", {"link"}},
         {"spotify_remove", {"kind", "id"}},
         {"spotify_links", {}},
         {"spotify_open", {"kind", "id"}},
         {"spotify_item", {"kind", "id"}},
         {"spotify_search", {"query"}},
         {"media_now", {}},
         {"media_watching", {}},
         {"media_cover", {}},
         {"media_control", {"action", "positionMs"}},
     }},
};

inline const std::set<std::string> kSyncCommands = {
    "app_info", "app_ready", "third_party_notices", "list_accounts", "add_account", "set_active_account",
    "remove_account", "open_folder", "reveal_file", "open_crash_report", "studio_state", "studio_choose",
    "studio_open_packsmc", "spotify_open", "spotify_remove", "spotify_links", "music_report",
    "music_open_folder", "media_watching",
};

// The commands not built yet, by the subsystem they belong to: the launcher
// does not register them. An entry leaves when its command is registered; the
// list is empty when every subsystem has landed.
inline const std::map<std::string, std::vector<std::string>> kNotBuilt = {
};

}  // namespace tw::test
