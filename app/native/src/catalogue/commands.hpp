#pragma once
// The catalogue commands of the page: the three searches, the version picker
// list, and the modpack and data pack installs, which answer with a job id.
// The work itself lives in the core's catalogue module.

#include <memory>

#include "app/command.hpp"
#include "modrinth/install.hpp"

namespace tw::app {

void register_catalogue_commands(CommandTable& table);

// The instance builder that `install_modpack` hands its pack file to. Until
// one is plugged in, the job fails with the builder's own error.
void set_pack_builder(modrinth::PackBuilder builder);
modrinth::PackBuilder pack_builder();

}  // namespace tw::app
