#pragma once
// The music area's commands: library, covers, player reports, Spotify.

namespace tw::app {

class CommandTable;
void register_music_commands(CommandTable& table);

}  // namespace tw::app
