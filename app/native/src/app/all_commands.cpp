#include "app/all_commands.hpp"

#include "accounts/commands.hpp"
#include "catalogue/commands.hpp"
#include "content/commands.hpp"
#include "diagnostics/commands.hpp"
#include "instances/commands.hpp"
#include "java/commands.hpp"
#include "launch/commands.hpp"
#include "music/commands.hpp"
#include "packs/commands.hpp"
#include "settings/commands.hpp"
#include "studio/commands.hpp"
#include "update/commands.hpp"

namespace tw::app {

// Every command the page can invoke, area by area.
void register_all_commands(CommandTable& table) {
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
  register_music_commands(table);
}

}  // namespace tw::app
