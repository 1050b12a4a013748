#pragma once
// The diagnostics commands of the page: the last crash verdict's file opened
// for reading, and the verdict dismissed. The work lives in the core's crash
// module.

#include "app/command.hpp"

namespace tw::app {

void register_diagnostics_commands(CommandTable& table);

}  // namespace tw::app
