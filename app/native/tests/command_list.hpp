#pragma once
// Every command the page may invoke, by owning subsystem, with its argument
// keys in reading order ("state" and "app" are filled by the launcher, every
// other key is a member the page sends); the synchronous ones; and the one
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
         {"app_info", {"state"}},
         {"app_ready", {"state"}},
         {"third_party_notices", {"app"}},
         {"list_releases", {"state"}},
         {"check_update", {"app", "state"}},
         {"install_update", {"app", "state", "tag"}},
     }},
    {"Launcher data store",
     {
         {"get_settings", {"state"}},
         {"set_settings", {"app", "state", "settings"}},
         {"accept_terms", {"state", "version"}},
     }},
    {"Game installation",
     {
         {"java_runtimes", {"state"}},
         {"install_java", {"app", "state", "major"}},
     }},
    {"Accounts and skins",
     {
         {"list_accounts", {"state"}},
         {"add_account", {"app", "state"}},
         {"set_active_account", {"state", "uuid"}},
         {"remove_account", {"state", "uuid"}},
         {"skin_profile", {"state"}},
         {"skin_library", {"state"}},
         {"skin_add", {"state", "path", "name", "variant"}},
         {"skin_use", {"state", "id", "variant"}},
         {"skin_remove", {"state", "id"}},
         {"skin_image", {"state", "kind", "id"}},
         {"skin_reset", {"state"}},
         {"skin_set_variant", {"state", "variant"}},
         {"cape_save", {"state", "dataUrl", "name", "frameMs"}},
         {"cape_remove", {"state", "id"}},
         {"cape_set_active", {"state", "id"}},
         {"official_cape", {"state", "capeId"}},
         {"image_data_url", {"path"}},
     }},
    {"Game launch and in-game link",
     {
         {"launch_instance", {"app", "state", "id"}},
         {"play_into", {"app", "state", "id", "server", "world"}},
         {"disable_mod_and_retry", {"app", "state", "id", "file"}},
         {"run_fps_bench", {"app", "state", "id"}},
         {"stop_instance", {"state", "id"}},
         {"game_log", {"state", "id"}},
         {"instant_warm", {"app"}},
         {"instant_cool", {"state"}},
     }},
    {"Instance management",
     {
         {"list_instances", {"state"}},
         {"get_instance", {"state", "id"}},
         {"create_instance", {"app", "state", "req"}},
         {"update_instance", {"state", "id", "patch"}},
         {"delete_instance", {"state", "id"}},
         {"duplicate_instance", {"state", "id"}},
         {"repair_instance", {"app", "state", "id"}},
         {"set_favorite", {"state", "id", "favorite"}},
         {"set_instance_icon", {"state", "id", "path"}},
         {"set_synced", {"state", "id", "kind", "on"}},
         {"set_fabric_loader", {"app", "state", "id", "version"}},
         {"fabric_versions", {"state", "id"}},
         {"minecraft_versions", {"state"}},
         {"list_screenshots", {"state"}},
         {"jump_in", {"state"}},
         {"ping_server", {"ip"}},
         {"open_folder", {"app", "state", "id", "sub"}},
     }},
    {"Modrinth catalogue",
     {
         {"search", {"state", "query", "kind", "minecraft", "sort", "offset"}},
         {"browse_search", {"state", "query", "kind", "minecraft", "sort", "offset"}},
         {"search_modpacks", {"state", "query", "offset"}},
         {"project_versions", {"state", "projectId", "kind", "minecraft"}},
         {"install_modpack", {"app", "state", "projectId", "title"}},
         {"install_datapack", {"app", "state", "id", "projectId", "title", "world", "versionId"}},
     }},
    {"Content management",
     {
         {"list_content", {"state", "id"}},
         {"identify_content", {"state", "id"}},
         {"set_content_enabled", {"state", "id", "kind", "file", "enabled"}},
         {"remove_content", {"state", "id", "kind", "file"}},
         {"set_frozen", {"state", "id", "file", "projectId", "frozen"}},
         {"install_project", {"app", "state", "id", "projectId", "title", "kind", "versionId"}},
         {"check_updates", {"state", "id"}},
         {"apply_updates", {"app", "state", "id", "files"}},
         {"update_all", {"app", "state", "id", "files"}},
         {"rollback_mods", {"state", "id", "backupId"}},
         {"check_mods", {"state", "id"}},
         {"add_files", {"state", "id", "paths"}},
         {"list_files", {"state", "id", "folder"}},
         {"folder_summary", {"state", "id"}},
         {"recycle_file", {"state", "id", "folder", "name"}},
         {"reveal_file", {"app", "state", "id", "folder", "name"}},
     }},
    {"Modpack exchange",
     {
         {"import_sources", {}},
         {"inspect_import", {"path"}},
         {"inspect_file", {"path"}},
         {"import_instance", {"app", "state", "from", "launcher", "options"}},
         {"export_instance", {"id", "options", "path"}},
     }},
    {"Diagnostics and tuning",
     {
         {"open_crash_report", {"app", "state", "id"}},
         {"dismiss_crash", {"state", "id"}},
         {"delete_fps_result", {"state", "id", "atMs"}},
         {"storage_scan", {"state"}},
         {"storage_clean", {"state", "groups"}},
         {"apply_preset", {"state", "id", "preset"}},
         {"copy_settings", {"state", "id", "path", "keys"}},
         {"compare_settings", {"state", "id", "path", "launcher"}},
         {"transfer_settings", {"state", "id", "fromId", "fromPath", "parts"}},
         {"settings_sources", {"state", "id"}},
         {"pc_info", {}},
         {"gpu_preference", {"state"}},
         {"set_gpu_preference", {"state", "fast"}},
     }},
    {"Styles studio",
     {
         {"studio_state", {"state"}},
         {"studio_choose", {"state", "slot", "source"}},
         {"studio_preview", {"state", "slot", "source"}},
         {"studio_textures", {"state", "query"}},
         {"studio_import", {"state", "path"}},
         {"studio_local_packs", {"state"}},
         {"studio_pack", {"state", "project", "title"}},
         {"studio_apply", {"state", "id"}},
         {"studio_open_packsmc", {"app"}},
         {"brand_textures", {"state"}},
     }},
    {"Friends and presence",
     {
         {"friends_get", {"state"}},
         {"friend_request", {"state", "name"}},
         {"friend_accept", {"state", "uuid"}},
         {"friend_remove", {"state", "uuid"}},
         {"share_send", {"state", "to", "id", "what"}},
         {"share_delete", {"state", "id"}},
         {"share_install", {"app", "state", "share", "instance"}},
     }},
    {"Music and media",
     {
         {"music_library", {"app", "state"}},
         {"music_set_folders", {"app", "state", "folders"}},
         {"music_cover", {"app", "path", "size"}},
         {"music_report", {"player", "prefs"}},
         {"music_open_folder", {"app", "state", "path"}},
         {"spotify_add", {"state", "link"}},
         {"spotify_remove", {"state", "kind", "id"}},
         {"spotify_links", {"state"}},
         {"spotify_open", {"app", "kind", "id"}},
         {"spotify_item", {"state", "kind", "id"}},
         {"spotify_search", {"state", "query"}},
         {"media_now", {"app"}},
         {"media_cover", {"app", "state"}},
         {"media_control", {"app", "action", "positionMs"}},
     }},
};

inline const std::set<std::string> kSyncCommands = {
    "app_info", "app_ready", "third_party_notices", "list_accounts", "add_account", "set_active_account",
    "remove_account", "open_folder", "reveal_file", "open_crash_report", "studio_state", "studio_choose",
    "studio_open_packsmc", "spotify_open", "spotify_remove", "spotify_links", "music_report",
    "music_open_folder",
};

// The commands not built yet, by the subsystem they belong to: the launcher
// does not register them. An entry leaves when its command is registered; the
// list is empty when every subsystem has landed.
inline const std::map<std::string, std::vector<std::string>> kNotBuilt = {
};

}  // namespace tw::test
