#include "commands/accounts/commands.hpp"

#include "commands/accounts/accounts.hpp"
#include "commands/accounts/skins.hpp"
#include "app/dispatch.hpp"

namespace tw::app {

void register_account_commands(CommandTable& table) {
  table.add({
      sync_command<&list_accounts>("list_accounts", {"state"}),
      sync_command<&add_account>("add_account", {"state", "app"}),
      sync_command<&set_active_account>("set_active_account", {"state", "uuid"}),
      sync_command<&remove_account>("remove_account", {"state", "uuid"}),
      async_command<&skin_profile>("skin_profile", {"state", "app"}),
      async_command<&skin_library>("skin_library", {"state", "app"}),
      async_command<&skin_add>("skin_add", {"state", "app", "path", "name", "variant"}),
      async_command<&skin_use>("skin_use", {"state", "app", "id", "variant"}),
      async_command<&skin_remove>("skin_remove", {"state", "app", "id"}),
      async_command<&skin_image>("skin_image", {"state", "app", "kind", "id"}),
      async_command<&skin_reset>("skin_reset", {"state", "app"}),
      async_command<&skin_set_variant>("skin_set_variant", {"state", "app", "variant"}),
      async_command<&cape_save>("cape_save", {"state", "app", "dataUrl", "name", "frameMs"}),
      async_command<&cape_remove>("cape_remove", {"state", "app", "id"}),
      async_command<&cape_set_active>("cape_set_active", {"state", "app", "id"}),
      async_command<&official_cape>("official_cape", {"state", "app", "capeId"}),
      async_command<&image_data_url>("image_data_url", {"app", "path"}),
  });
}

}  // namespace tw::app
