/*
 * Binds the account, skin and cape handlers to the names the page calls them by.
 */
#include "commands/accounts/commands.hpp"

#include "commands/accounts/accounts.hpp"
#include "commands/accounts/skins.hpp"
#include "app/dispatch.hpp"

namespace tw::app {

// The names in braces are the page's argument keys, matched by position to the handler's
// parameters after the context: "frameMs" fills cape_save's frame_ms. Keep both orders in step
// when a parameter is added. Handlers registered with async_command are coroutines that wait on
// the network, while blocking_command takes the plain functions that do file work.
void register_account_commands(CommandTable& table) {
  table.add({
      sync_command<&list_accounts>("list_accounts", {}),
      sync_command<&add_account>("add_account", {}),
      sync_command<&set_active_account>("set_active_account", {"uuid"}),
      sync_command<&remove_account>("remove_account", {"uuid"}),
      async_command<&skin_profile>("skin_profile", {}),
      blocking_command<&skin_library>("skin_library", {}),
      blocking_command<&skin_add>("skin_add", {"path", "name", "variant"}),
      async_command<&skin_use>("skin_use", {"id", "variant"}),
      blocking_command<&skin_remove>("skin_remove", {"id"}),
      blocking_command<&skin_image>("skin_image", {"kind", "id"}),
      async_command<&skin_reset>("skin_reset", {}),
      async_command<&skin_set_variant>("skin_set_variant", {"variant"}),
      blocking_command<&cape_save>("cape_save", {"dataUrl", "name", "frameMs"}),
      blocking_command<&cape_remove>("cape_remove", {"id"}),
      blocking_command<&cape_set_active>("cape_set_active", {"id"}),
      async_command<&official_cape>("official_cape", {"capeId"}),
      blocking_command<&image_data_url>("image_data_url", {"path"}),
  });
}

}  // namespace tw::app
