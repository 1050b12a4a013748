#pragma once
// The desktop's trash can (the freedesktop.org Trash layout), where removed
// instances go so the user can still restore them from the file manager.
// Written by hand rather than through GIO: GIO reads the XDG folders once per
// process, while the launcher (and its tests) must follow `XDG_DATA_HOME` as
// it is at the moment of the move.

#include <filesystem>

namespace tw::platform {

// Moves `path` (a file or a whole folder, never followed when it is a link)
// into the trash: the home trash `$XDG_DATA_HOME/Trash` (else
// `~/.local/share/Trash`) when it lies on the same file system, else the
// trash at the top of `path`'s own file system (`.Trash/<uid>` when the
// administrator made `.Trash`, else `.Trash-<uid>`). Next to the moved item
// it leaves `info/<name>.trashinfo` with the original path and the time of
// deletion; the name is made unique within the trash. Throws `tw::Error`
// with the system's message, or with a sentence when no trash can take it.
void move_to_trash(const std::filesystem::path& path);

}  // namespace tw::platform
