#pragma once
// The shell's own commands: the launcher's identity, the start-up time report
// and the third-party notices.

#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/command.hpp"
#include "record/record.hpp"

namespace tw::app {

struct AppInfo {
  std::string version;
  std::string data_dir;
  std::vector<std::string> client_versions;
};
TW_RECORD(AppInfo, TW_REQ(version), TW_REQ(data_dir), TW_REQ(client_versions))

AppInfo app_info(CommandContext ctx);

// Appends "{unix ms} ui_ready_ms={ms since process start}" to `startup.log`
// in the data directory. Any failure to write is ignored.
void app_ready(CommandContext ctx);

// The text of THIRD-PARTY-NOTICES.txt in the resource folder.
std::string third_party_notices(CommandContext ctx);

}  // namespace tw::app
