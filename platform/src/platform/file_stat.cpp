/*
 * Reads a file's size, kind and modification time with a single stat call.
 */
#include "platform/file_stat.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/error.hpp"

namespace tw::platform {

FileStat stat_following_links(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw sys_error(errno);
  // 5 s and 250,000,000 ns give 5250; a negative total becomes 0 below.
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return {static_cast<std::uint64_t>(st.st_size), ms < 0 ? 0 : static_cast<std::uint64_t>(ms), S_ISREG(st.st_mode)};
}

}  // namespace tw::platform
