#pragma once
// The styles studio's commands of the page: the things and the current
// choices, setting one choice, opening the outside resource-pack website,
// and the brand images. The work lives in the core's studio module.

#include "app/command.hpp"

namespace tw::app {

void register_studio_commands(CommandTable& table);

}  // namespace tw::app
