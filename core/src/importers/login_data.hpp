#pragma once
// Copying a game folder's trees without the files that look like sign-in
// data (the name test itself is files::looks_like_login_data), and its
// worlds whole.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "files/login_names.hpp"
#include "importers/records.hpp"

namespace tw::importers {

using files::looks_like_login_data;

// The reason given for every file the import leaves out this way.
inline constexpr std::string_view kLoginDataReason = "Looks like login data; never copied";

// The reason given for a FIFO, socket or device met in a copied tree.
inline constexpr std::string_view kSpecialFileReason = "Not a regular file; not copied";

// The reason given for an entry named like the launcher's temporaries: the
// launcher's sweeps could take it for one a killed run left.
inline constexpr std::string_view kTemporaryNameReason = "Named like an unfinished file of the launcher; not copied";

// Copies the tree at `source` into `target` (made with its parents), file
// over file. An entry, file or folder, whose name looks like login data is
// not copied and is added to `result.skipped`, and so is a FIFO, socket or
// device (with `kSpecialFileReason`) and an entry named like the launcher's
// temporaries (with `kTemporaryNameReason`, in a world too); links are neither followed nor copied,
// and nothing is written through a link in the target. The
// first failure ends the copy unchanged; what was copied stays. Returns the
// number of files copied.
std::uint64_t copy_skipping_login_data(const std::filesystem::path& source, const std::filesystem::path& target,
                                       ImportResult& result);

// Copies the world at `source` into `target` as copy_skipping_login_data
// does, but every name inside it: a data pack's or a mod's files are the
// world's own. Only the game's lock file at its top, `session.lock`, is
// left out, with a note in `result.notes` that names the world.
std::uint64_t copy_world(const std::filesystem::path& source, const std::filesystem::path& target,
                         ImportResult& result);

}  // namespace tw::importers
