/*
 * Measures file system room by climbing from a path to its nearest existing ancestor, and words
 * byte counts for people.
 */
#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include <fmt/format.h>

namespace tw::platform {

std::optional<DiskSpace> disk_space(const std::filesystem::path& p) {
  std::filesystem::path at = p;
  for (;;) {
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) == 0) {
      // statvfs counts blocks in units of f_frsize, so both totals are multiplied by it.
      const auto unit = static_cast<std::uint64_t>(st.f_frsize);
      return DiskSpace{static_cast<std::uint64_t>(st.f_bavail) * unit, static_cast<std::uint64_t>(st.f_blocks) * unit};
    }
    // Only a missing entry is worth climbing from; the root or an emptied relative path ends the
    // loop.
    if (errno != ENOENT || !at.has_relative_path() || at == at.parent_path()) return std::nullopt;
    at = at.parent_path();
  }
}

std::string bytes_text(std::uint64_t bytes) {
  constexpr double kUnit = 1024.0;
  const auto b = static_cast<double>(bytes);
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  if (b < kUnit * kUnit) return fmt::format("{:.1f} KB", b / kUnit);
  if (b < kUnit * kUnit * kUnit) return fmt::format("{:.1f} MB", b / (kUnit * kUnit));
  return fmt::format("{:.1f} GB", b / (kUnit * kUnit * kUnit));
}

}  // namespace tw::platform
