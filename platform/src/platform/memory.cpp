/*
 * Reads a meminfo-style text line by line up to its MemTotal line and turns that figure into
 * bytes, giving none when the line is missing or not in the expected form.
 */
#include "platform/memory.hpp"

#include <charconv>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

namespace tw::platform {

std::optional<std::uint64_t> total_memory_bytes() { return total_memory_bytes("/proc/meminfo"); }

std::optional<std::uint64_t> total_memory_bytes(const std::filesystem::path& meminfo) {
  std::ifstream in(meminfo);
  for (std::string line; std::getline(in, line);) {
    std::string_view rest(line);
    if (!rest.starts_with("MemTotal:")) continue;
    rest.remove_prefix(9);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::uint64_t kib = 0;
    // from_chars skips no blanks, hence the loop above. With "16384 kB" it stops before " kB", and
    // the result is 16777216.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    // The kernel writes the figure in KiB, labelled "kB".
    if (std::string_view(end, rest.data() + rest.size() - end) != " kB") return std::nullopt;
    // Beyond this the product would wrap.
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

}  // namespace tw::platform
