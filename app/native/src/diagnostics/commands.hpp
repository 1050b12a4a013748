#pragma once
// The diagnostics and tuning commands of the page. The work lives in the
// core (presets, instance records); each command reads its arguments, runs
// the guard its change needs and hands the file work to the blocking pool.

#include "app/command.hpp"

namespace tw::app {

void register_diagnostics_commands(CommandTable& table);

}  // namespace tw::app
