#pragma once
// Size, kind and modification time of a file as the system reports them,
// links followed: the cheap look that decides whether a file needs reading.

#include <cstdint>
#include <filesystem>

namespace tw::platform {

struct FileStat {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;  // Unix milliseconds; 0 before 1970
  bool regular = false;
};

// Throws tw::Error of kind io with the system message alone.
FileStat stat_following_links(const std::filesystem::path& p);

}  // namespace tw::platform
