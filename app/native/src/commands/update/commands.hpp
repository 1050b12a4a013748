#pragma once
// The self-update commands: the release list, the update check and the
// install.

#include "app/command.hpp"

namespace tw::app {

void register_update_commands(CommandTable& table);

}  // namespace tw::app
