#pragma once
// The command list of the shell and of the launcher settings.

#include "lib/dispatch.hpp"

namespace tw::lib {

void register_shell_commands(CommandTable& table);

}  // namespace tw::lib
