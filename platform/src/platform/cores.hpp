#pragma once
// How many cores this process may keep busy, for sizing its thread pools:
// a CPU mask (taskset, a container's cpuset) and a cgroup's CPU quota (a
// container's or a CI runner's limit) both allow fewer than the machine
// has. Not the machine's own figures (platform/machine.hpp says those).

#include <filesystem>
#include <optional>

namespace tw::platform {

// The cores the calling thread may run on: the CPUs of its affinity mask
// (threads it starts inherit it), fewer where the CPU quota of the
// process's cgroup allows less; at least 1.
unsigned usable_cores() noexcept;

// The CPUs of the calling thread's affinity mask; 0 when the system does
// not say.
unsigned affinity_cores() noexcept;

// The cores a cgroup v2 `cpu.max` file allows: "<quota> <period>" in
// microseconds, the quota over the period rounded up, at least 1. None for
// "max" (no quota), a file that is missing or unreadable, or any other text.
std::optional<unsigned> cpu_max_cores(const std::filesystem::path& cpu_max) noexcept;

// The tightest quota on the process's cgroup v2 group, named by the
// "0::<path>" line of `proc_cgroup`, or on a group above it, each group's
// `cpu.max` read below `cgroup_root`; none when no group sets one or the
// group cannot be told (a cgroup v1 system, a path outside the root).
std::optional<unsigned> cgroup_quota_cores(const std::filesystem::path& proc_cgroup = "/proc/self/cgroup",
                                           const std::filesystem::path& cgroup_root = "/sys/fs/cgroup") noexcept;

}  // namespace tw::platform
