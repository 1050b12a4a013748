#include "commands/settings/commands.hpp"

#include "app/dispatch.hpp"
#include "commands/settings/settings.hpp"
#include "commands/settings/shell.hpp"

namespace tw::app {

void register_settings_commands(CommandTable& table) {
  table.add({
      sync_command<&app_info>("app_info", {}),
      sync_command<&app_ready>("app_ready", {}),
      sync_command<&third_party_notices>("third_party_notices", {}),
      async_command<&get_settings>("get_settings", {}),
      async_command<&set_settings>("set_settings", {"settings"}),
      async_command<&accept_terms>("accept_terms", {"version"}),
  });
}

}  // namespace tw::app
