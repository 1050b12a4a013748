#pragma once
// Private to the instance module: the whole content of a record file.

#include <filesystem>
#include <string>

namespace tw::instance::detail {

// Reads a regular file whole. Anything else at the path (a folder, a FIFO
// that would block the reader, a device) is refused. Throws an io
// `tw::Error` carrying the system message only; callers add their context.
std::string read_record_file(const std::filesystem::path& path);

}  // namespace tw::instance::detail
