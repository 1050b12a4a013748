#pragma once
// The launcher's whole command table: every area's commands, as the window
// and the browser transport serve them.

#include "app/command.hpp"

namespace tw::app {

void register_all_commands(CommandTable& table);

}  // namespace tw::app
