/*
 * Fills one command table by calling each area's own registration in turn. The table refuses a
 * second command of the same name, so a clash between two areas throws out of here and leaves the
 * later areas unregistered.
 */
#include "app/all_commands.hpp"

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

namespace tw::app {

// Every command the page can invoke, area by area.
void register_all_commands(CommandTable& table) {
  // With unique names this order does not change what a lookup finds, only the order in which
  // `all()` lists the commands.
  register_settings_commands(table);
  register_update_commands(table);
  register_java_commands(table);
  register_account_commands(table);
  register_launch_commands(table);
  register_instance_commands(table);
  register_catalogue_commands(table);
  register_content_commands(table);
  register_pack_commands(table);
  register_diagnostics_commands(table);
  register_studio_commands(table);
  register_friends_commands(table);
  register_music_commands(table);
}

}  // namespace tw::app
