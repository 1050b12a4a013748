/*
 * Checks what kind of file a path leads to, then reads it whole as raw bytes, reporting failures
 * as system error numbers.
 */
#include "instance/read_bytes.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/error.hpp"

namespace tw::instance::detail {

namespace fs = std::filesystem;

std::string read_record_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) throw sys_error(ec.value());
  if (fs::is_directory(st)) throw sys_error(EISDIR);
  // Opening a FIFO for reading waits for a writer; refuse before opening.
  if (!fs::is_regular_file(st)) throw sys_error(EINVAL);

  // A failed stream open need not set `errno`; clearing it keeps an older call's value from being
  // reported, and EIO stands in when none was set.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw sys_error(errno != 0 ? errno : EIO);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw sys_error(EIO);
  return bytes;
}

}  // namespace tw::instance::detail
