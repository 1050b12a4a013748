#include "files/record_file.hpp"

#include <cerrno>
#include <system_error>

#include "base/error.hpp"
#include "platform/file_tree.hpp"

namespace tw::files {

namespace fs = std::filesystem;

std::string read_record_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) throw sys_error(ec.value());
  if (fs::is_directory(st)) throw sys_error(EISDIR);
  // Opening a FIFO for reading waits for a writer; refuse before opening.
  if (!fs::is_regular_file(st)) throw sys_error(EINVAL);
  return platform::read_regular_file(path, kRecordFileLimit);
}

}  // namespace tw::files
