#pragma once
// The account commands of the page.

#include "app/command.hpp"

namespace tw::app {

void register_account_commands(CommandTable& table);

}  // namespace tw::app
