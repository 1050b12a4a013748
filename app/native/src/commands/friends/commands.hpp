#pragma once
// The friends area's commands: the friends view, friend requests, and
// sending, deleting and installing shares.

namespace tw::app {

class CommandTable;
void register_friends_commands(CommandTable& table);

}  // namespace tw::app
