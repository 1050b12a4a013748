#pragma once
// Switching one content file of an instance on or off: the ".disabled"
// suffix added or taken off by a rename within the kind's folder. The
// record is never written, since its entries are keyed by the name without
// the suffix.

#include <filesystem>
#include <string>
#include <string_view>

#include "instance/meta.hpp"
#include "content/content_files.hpp"
#include "instance/record_lock.hpp"

namespace tw::content {

// Both names of one file exist: switching would destroy the other file.
inline constexpr std::string_view kBothNames =
    "Both {} and {} are in the folder; remove one of them first.";

// What a switch does when something already holds the wanted name: the
// user's command refuses, since the other file would be lost; an update
// that has just downloaded the new build replaces the stale file.
enum class WhenTaken { refuse, replace };

// Renames the file within the kind's folder to its base name (enabled) or
// base name plus ".disabled"; the resulting name. A base name that is not
// one plain file name fails with "bad file name: {}". Nothing is touched
// when the name already is the wanted one. When something already holds
// the wanted name, `refuse` renames nothing and fails with `kBothNames`
// (base name, then the switched-off name), and `replace` writes over it.
// A rename the system refuses because the file is a mount point or in use
// fails with `kCannotMove`; any other failed rename is "rename {}" over the
// system error. Renames under instance `id`'s record lock (not for a caller
// holding it), as every rename of a content file the record names: the
// start-up sweep looks for a planned file under both its names under that
// lock, and a rename between its looks would hide the file from both.
std::string set_content_file_enabled(instance::RecordLocks& locks, std::string_view id,
                                     const std::filesystem::path& instance_dir, instance::ContentKind kind,
                                     std::string_view file_name, bool enabled,
                                     WhenTaken when_taken = WhenTaken::refuse);

}  // namespace tw::content
