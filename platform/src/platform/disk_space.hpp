#pragma once
// Room left on the disk that holds a folder, as an unprivileged user may
// fill it, and a byte count as people read it in a sentence.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

struct DiskSpace {
  std::uint64_t free = 0;  // what an ordinary user may still write
  std::uint64_t size = 0;  // the whole file system
};

// The file system holding `p` (the nearest existing folder above it is
// asked when `p` does not exist yet); none when the system does not say.
std::optional<DiskSpace> disk_space(const std::filesystem::path& p);

// "812 bytes", "3.4 KB", "17.0 MB", "2.1 GB" (units of 1024).
std::string bytes_text(std::uint64_t bytes);

}  // namespace tw::platform
