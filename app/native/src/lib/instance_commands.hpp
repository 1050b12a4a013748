#pragma once
// The instance commands of the page: screenshots of every instance, the game
// and loader version pickers, and the settings of one instance. The work
// itself lives in the core's instance module.

#include "lib/dispatch.hpp"

namespace tw::lib {

void register_instance_commands(CommandTable& table);

}  // namespace tw::lib
