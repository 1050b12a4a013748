#pragma once
// An independent copy of an instance under a new id: the folder without the
// game's logs and crash reports, the launcher's hidden folder, its cache (which
// may hold a launch's argument file with the token) and half-written files,
// and a record whose play history starts afresh.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace tw::instance {

// Copies `source` into `target` (created with its parents), leaving out the
// top-level "logs", ".tarnwick", ".cache", "crash-reports", names ending in
// ".part", the record and the unfinished mark (exact, case-sensitive), and
// links and special files at every level. The
// first failure stops the copy: a file's reads "copy {source file}: ...",
// creating or listing gives the system error alone.
void copy_instance_folder(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies instance `id` under the name "{name} copy" and an id made from that
// name, reserved with its folder so two copies never share one. Any failure
// after the reservation removes the new folder. Returns the new id.
std::string duplicate_instance(const std::filesystem::path& data_root, std::string_view id,
                               const Clock& clock = system_clock());

}  // namespace tw::instance
