#pragma once
// The game commands of the page: play, play into a server or world, play
// again without the blamed mod, the FPS test, stop, the game's output, and
// the warm game's switches.

#include "app/command.hpp"

namespace tw::app {

void register_launch_commands(CommandTable& table);

}  // namespace tw::app
