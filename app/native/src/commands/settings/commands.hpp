#pragma once
// The shell's own commands (identity, start-up report, notices) and the
// launcher settings commands.

#include "app/command.hpp"

namespace tw::app {

void register_settings_commands(CommandTable& table);

}  // namespace tw::app
