#pragma once
// Reading the launcher's own record files (tarnwick.json, instance.json, the
// skin library, version documents kept on disk) whole, with a size cap: no
// genuine record comes near it, and a huge or hostile file is refused before
// a byte of it is read instead of filling memory.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tw::files {

inline constexpr std::uint64_t kRecordFileLimit = 16 * 1024 * 1024;

// Reads a regular file whole. Anything else at the path is refused (a folder
// with "Is a directory", a FIFO that would block the reader or a device with
// "Invalid argument"), and so is a file larger than `kRecordFileLimit` ("the
// file is larger than 16 MiB"). Throws an io `tw::Error` carrying the system
// message only; callers add their context.
std::string read_record_file(const std::filesystem::path& path);

}  // namespace tw::files
