#pragma once
// The launcher's commands as its areas register them, area by area, and the
// ones that run on the thread that delivers the call. The names and keys
// come from the registrations themselves (the page's generated contract pins
// them); the command-list test holds the whole table to the areas.

#include <set>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "commands/accounts/commands.hpp"
#include "commands/catalogue/commands.hpp"
#include "commands/content/commands.hpp"
#include "commands/diagnostics/commands.hpp"
#include "commands/friends/commands.hpp"
#include "commands/instances/commands.hpp"
#include "commands/java/commands.hpp"
#include "commands/launch/commands.hpp"
#include "commands/music/commands.hpp"
#include "commands/packs/commands.hpp"
#include "commands/settings/commands.hpp"
#include "commands/studio/commands.hpp"
#include "commands/update/commands.hpp"

namespace tw::test {

struct Area {
  std::string name;
  std::vector<app::Command> commands;
};

// Each area's registration on a table of its own.
inline std::vector<Area> registered_areas() {
  struct Registration {
    const char* name;
    void (*add)(app::CommandTable&);
  };
  static constexpr Registration kRegistrations[] = {
      {"settings", &app::register_settings_commands},   {"update", &app::register_update_commands},
      {"java", &app::register_java_commands},           {"accounts", &app::register_account_commands},
      {"launch", &app::register_launch_commands},       {"instances", &app::register_instance_commands},
      {"catalogue", &app::register_catalogue_commands}, {"content", &app::register_content_commands},
      {"packs", &app::register_pack_commands},          {"diagnostics", &app::register_diagnostics_commands},
      {"studio", &app::register_studio_commands},       {"friends", &app::register_friends_commands},
      {"music", &app::register_music_commands},
  };
  std::vector<Area> areas;
  for (const auto& r : kRegistrations) {
    app::CommandTable table;
    r.add(table);
    areas.push_back({r.name, table.all()});
  }
  return areas;
}

inline const std::set<std::string> kSyncCommands = {
    "app_info", "app_ready", "list_jobs", "third_party_notices", "list_accounts", "add_account", "set_active_account",
    "remove_account", "open_folder", "reveal_file", "open_crash_report", "studio_state", "studio_choose",
    "studio_open_packsmc", "spotify_open", "spotify_remove", "spotify_links", "music_report",
    "music_open_folder", "media_watching",
};

}  // namespace tw::test
