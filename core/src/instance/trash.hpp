#pragma once
// Removing a whole instance: its folder goes to the desktop's trash, where
// the user can still restore it.

#include <filesystem>

namespace tw::instance {

// Fails with "the instance folder is no longer there" unless `folder` is a
// folder (links followed), and with "move the instance to the Trash"
// over the trash's own error when the move fails.
void trash_instance(const std::filesystem::path& folder);

}  // namespace tw::instance
