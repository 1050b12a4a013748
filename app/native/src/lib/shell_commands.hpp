#pragma once
// The shell's own commands (launcher identity, the start-up time report, the
// third-party notices) and the guard that commands run before they change an
// instance.

#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "record/record.hpp"

namespace tw::lib {

struct AppInfo {
  std::string version;
  std::string data_dir;
  std::vector<std::string> client_versions;
};
TW_RECORD(AppInfo, TW_REQ(version), TW_REQ(data_dir), TW_REQ(client_versions))

// Refuses with "Close the game before {activity}." while instance `id`'s game
// runs; otherwise ends the warm game, whatever instance it was started for.
void ensure_instance_idle(App& app, std::string_view id, std::string_view activity);

AppInfo app_info(App& state);

// Appends "{unix ms} ui_ready_ms={ms since process start}" to `startup.log`
// in the data directory. Any failure to write is ignored.
void app_ready(App& state);

// The text of THIRD-PARTY-NOTICES.txt in the resource folder.
std::string third_party_notices(const AppHandle& app);

}  // namespace tw::lib
