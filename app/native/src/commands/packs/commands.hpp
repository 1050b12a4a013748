#pragma once
// The modpack exchange's commands of the page: the other launchers' instances
// on this PC, and the inspection of a picked folder or pack file before an
// import. The work lives in the core's importers module.

#include "app/command.hpp"

namespace tw::app {

void register_pack_commands(CommandTable& table);

}  // namespace tw::app
