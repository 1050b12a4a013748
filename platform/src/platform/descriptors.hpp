#pragma once
// The process's limit on open descriptors. Many systems start processes at
// a soft limit of 1024 with a far higher hard limit; the launcher holds many
// files, sockets and children at once, so it takes what it is allowed.

#include <cstdint>

namespace tw::platform {

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard
// limit; returns the soft limit in force afterwards (0 when it cannot be
// read). A limit that cannot be raised stays as it was.
std::uint64_t raise_descriptor_limit() noexcept;

}  // namespace tw::platform
