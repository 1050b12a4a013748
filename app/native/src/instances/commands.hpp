#pragma once
// The instance commands of the page: the list and view, creation, repair,
// copies and deletion, screenshots of every instance, the game and loader
// version pickers, and the settings of one instance. The work itself lives
// in the core's instance, builder and content modules.

#include <memory>

#include "app/command.hpp"
#include "launch/hooks.hpp"

namespace tw::app {

// What the instance view asks of the diagnostics (the graphics preset that
// an instance's options match). The default recognises none.
void set_instance_hooks(std::shared_ptr<launch::LaunchHooks> hooks);

void register_instance_commands(CommandTable& table);

}  // namespace tw::app
