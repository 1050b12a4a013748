#pragma once
// The one test of whether a path lies inside a folder, which the export (its
// target against the data folder, its chosen items against the instances)
// and the start-up sweep (the listed export temporaries against the data
// folder) share.

#include <filesystem>

#include "platform/fs.hpp"

namespace tw::files {

// What the folders' own answer counts as when they cannot tell (a mount of
// `folder`'s disk met on the way up, a walk too deep, a `folder` that cannot
// be opened): the sweep, which would otherwise remove a file, takes it as
// inside; the export, which would otherwise be refused, as outside.
enum class WhenUnsure { inside, outside };

// Whether `target` is `folder` or lies inside it. First by the paths: both
// in their canonical forms (links, including one at `target` itself, and
// ".." steps resolved; the part that does not exist taken as written),
// compared step by step, so "/a/bc" is not inside "/a/b" and a "/" at the
// end of either changes nothing; a path that cannot be resolved is not
// inside. Then, given `reached` (the folder `target` goes into, as the
// caller holds it), by the folders themselves against `folder` opened now
// (platform::folder_within): a bind mount or another spelling of `folder`
// that no path text shows leads inside too, and `unsure` settles what they
// cannot tell.
bool inside_folder(const std::filesystem::path& target, const std::filesystem::path& folder,
                   const platform::Folder* reached = nullptr, WhenUnsure unsure = WhenUnsure::outside);

}  // namespace tw::files
