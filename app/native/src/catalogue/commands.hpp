#pragma once
// The catalogue commands of the page: the three searches, the version picker
// list, and the modpack and data pack installs, which answer with a job id.
// The modpack install hands its pack file to `Services::build_pack`.
// The work itself lives in the core's catalogue module.

#include "app/command.hpp"

namespace tw::app {

void register_catalogue_commands(CommandTable& table);

}  // namespace tw::app
