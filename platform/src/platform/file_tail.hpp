#pragma once
// Reading what a running program appended to a file since the last look.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

// The bytes of the regular file `p` from `offset` to its current end; none
// when it cannot be opened, is not a regular file (a FIFO never blocks the
// caller) or cannot be read. An offset past the end gives no bytes.
std::optional<std::string> read_file_from(const std::filesystem::path& p, std::uint64_t offset) noexcept;

}  // namespace tw::platform
