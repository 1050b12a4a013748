#pragma once
// The diagnostics and tuning commands of the page: the last crash verdict's
// file opened for reading and the verdict dismissed, the FPS results, the
// graphics presets, the settings comparison, copy and transfer, the storage
// scan and clean-up, the PC's figures and the graphics-processor preference
// of the launcher's Java programs. The work lives in the core's modules;
// each command reads its arguments, runs the guard its change needs and
// hands the file work to the blocking pool.

#include "app/command.hpp"

namespace tw::app {

void register_diagnostics_commands(CommandTable& table);

}  // namespace tw::app
