#pragma once
// The catalogue commands of the page: the three searches, the version picker
// list, and the modpack and data pack installs, which answer with a job id.
// The work itself lives in the core's catalogue module; a modpack becomes an
// instance through the core's instance creation.

#include "app/app.hpp"
#include "app/command.hpp"
#include "modrinth/client.hpp"

namespace tw::app {

// The catalogue through the launcher's one HTTP client; fails with "the
// HTTP client is not available" when the launcher has none.
modrinth::Catalogue catalogue_of(const App& state);

void register_catalogue_commands(CommandTable& table);

}  // namespace tw::app
