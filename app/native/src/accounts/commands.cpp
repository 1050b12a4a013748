/*
 * Declares the account commands, all run on the delivering thread; a key list whose length differs
 * from its body's parameters, context aside, makes registration throw.
 */
#include "accounts/commands.hpp"

#include "accounts/accounts.hpp"
#include "app/dispatch.hpp"

namespace tw::app {

void register_account_commands(CommandTable& table) {
  table.add({
      sync_command<&list_accounts>("list_accounts", {"state"}),
      sync_command<&add_account>("add_account", {"state", "app"}),
      sync_command<&set_active_account>("set_active_account", {"state", "uuid"}),
      sync_command<&remove_account>("remove_account", {"state", "uuid"}),
  });
}

}  // namespace tw::app
