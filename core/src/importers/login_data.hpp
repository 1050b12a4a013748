#pragma once
// The one test for file names that look like sign-in data. Import, export
// and the settings transfer all use it, so that tokens an in-game client or
// another launcher keeps beside the game never leave the folder they are in.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "importers/records.hpp"

namespace tw::importers {

// True for "online.json" (the in-game client's online-service tokens) and
// for any name holding "account", "token", "session", "credential", "secret"
// or "password", compared after full Unicode lower-casing. Never fails.
bool looks_like_login_data(std::string_view file_name);

// The reason given for every file the import leaves out this way.
inline constexpr std::string_view kLoginDataReason = "Looks like login data; never copied";

// The reason given for a FIFO, socket or device met in a copied tree.
inline constexpr std::string_view kSpecialFileReason = "Not a regular file; not copied";

// Copies the tree at `source` into `target` (made with its parents), file
// over file. An entry, file or folder, whose name looks like login data is
// not copied and is added to `result.skipped`, and so is a FIFO, socket or
// device (with `kSpecialFileReason`); links are neither followed nor copied,
// and nothing is written through a link in the target. The
// first failure ends the copy unchanged; what was copied stays. Returns the
// number of files copied.
std::uint64_t copy_skipping_login_data(const std::filesystem::path& source, const std::filesystem::path& target,
                                       ImportResult& result);

}  // namespace tw::importers
