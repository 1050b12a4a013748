#include "commands/update/commands.hpp"

#include "app/dispatch.hpp"
#include "commands/update/update.hpp"

namespace tw::app {

void register_update_commands(CommandTable& table) {
  table.add({
      async_command<&list_releases>("list_releases", {}),
      async_command<&check_update>("check_update", {}),
      async_command<&install_update>("install_update", {"tag"}),
  });
}

}  // namespace tw::app
