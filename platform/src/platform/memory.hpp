#pragma once
// Memory figures of the machine, as the launcher's start-up decisions need them.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tw::platform {

// Total physical memory in bytes (MemTotal of /proc/meminfo); none when it
// cannot be read.
std::optional<std::uint64_t> total_memory_bytes();

// The same figure from a meminfo-style file, for tests.
std::optional<std::uint64_t> total_memory_bytes(const std::filesystem::path& meminfo);

}  // namespace tw::platform
