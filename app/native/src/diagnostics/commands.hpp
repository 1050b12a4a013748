#pragma once
// The diagnostics and tuning commands of the page: the last crash verdict's
// file opened for reading and the verdict dismissed, the storage scan and
// clean-up, the PC's figures and the graphics-processor preference of the
// launcher's Java programs. The work itself lives in the core's modules.

#include "app/command.hpp"

namespace tw::app {

void register_diagnostics_commands(CommandTable& table);

}  // namespace tw::app
