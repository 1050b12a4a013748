#pragma once
// The content commands of the page: an instance's mods, resource packs and
// shader packs (listing, switching, removing, freezing) and the views of its
// folders (summary, listing, Trash, reveal). The work itself lives in the
// core's content modules.

#include "app/command.hpp"

namespace tw::app {

void register_content_commands(CommandTable& table);

}  // namespace tw::app
