#pragma once
// The instance commands of the page: the list and view, creation, repair,
// copies and deletion, screenshots of every instance, the game and loader
// version pickers, and the settings of one instance. The work itself lives
// in the core's instance, setup and content modules.

#include "app/app.hpp"
#include "app/command.hpp"

namespace tw::app {

void register_instance_commands(CommandTable& table);

}  // namespace tw::app
