#include "platform/cores.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// Both files are a line or a few; anything longer is not what is expected.
constexpr std::size_t kMostBytes = 64 * 1024;

// The text of a small system file, at most kMostBytes; none when it cannot
// be read or is longer.
std::optional<std::string> read_small(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMostBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::uint64_t> whole_number(std::string_view s) {
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

}  // namespace

unsigned affinity_cores() noexcept {
  // A mask wider than cpu_set_t (more than 1,024 CPUs) needs a larger set.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = ::sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const bool wider = rc != 0 && errno == EINVAL;
    CPU_FREE(set);
    if (!wider) return static_cast<unsigned>(count);
  }
  return 0;
}

std::optional<unsigned> cpu_max_cores(const fs::path& cpu_max) noexcept {
  try {
    const auto text = read_small(cpu_max);
    if (!text) return std::nullopt;
    std::string_view line(*text);
    if (line.ends_with('\n')) line.remove_suffix(1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = whole_number(line.substr(0, space));
    const auto period = whole_number(line.substr(space + 1));
    if (!quota || !period || *period == 0) return std::nullopt;
    const std::uint64_t cores = *quota / *period + (*quota % *period != 0 ? 1 : 0);
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(cores, 1, std::numeric_limits<unsigned>::max()));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<unsigned> cgroup_quota_cores(const fs::path& proc_cgroup, const fs::path& cgroup_root) noexcept {
  try {
    const auto text = read_small(proc_cgroup);
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    std::optional<std::string_view> group;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.starts_with("0::/")) group = line.substr(3);
    }
    if (!group) return std::nullopt;
    // A group outside this namespace's root shows as "/../..."; it is not
    // below `cgroup_root`, so nothing there speaks for it.
    const fs::path relative = fs::path(std::string(*group)).relative_path();
    for (const fs::path& part : relative)
      if (part == ".." || part == ".") return std::nullopt;
    // The quota of the group and of every group above it bounds the process.
    std::optional<unsigned> tightest;
    for (fs::path at = relative;; at = at.parent_path()) {
      if (const auto cores = cpu_max_cores(cgroup_root / at / "cpu.max"))
        tightest = tightest ? std::min(*tightest, *cores) : *cores;
      if (at.empty()) break;
    }
    return tightest;
  } catch (...) {
    return std::nullopt;
  }
}

unsigned usable_cores() noexcept {
  unsigned cores = affinity_cores();
  if (cores == 0) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cores = online > 0 ? static_cast<unsigned>(online) : 1;
  }
  if (const auto quota = cgroup_quota_cores()) cores = std::min(cores, *quota);
  return std::max(cores, 1u);
}

}  // namespace tw::platform
