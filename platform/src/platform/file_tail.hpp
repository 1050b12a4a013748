#pragma once
// Reading what a running program appended to a file since the last look, and
// the last bytes of a file however long it is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::platform {

// The bytes of the regular file `p` from `offset` to its current end; none
// when it cannot be opened, is not a regular file (a FIFO never blocks the
// caller) or cannot be read. An offset past the end gives no bytes. At
// most `max_bytes` are read, however far the file goes on.
std::optional<std::string> read_file_from(const std::filesystem::path& p, std::uint64_t offset,
                                          std::uint64_t max_bytes = UINT64_MAX) noexcept;

// The last bytes of the regular file `p`, at most `max_bytes`, and whether
// they begin at its start; none as `read_file_from` gives none.
struct FileTail {
  std::string bytes;
  bool whole = true;
};
std::optional<FileTail> read_file_tail(const std::filesystem::path& p, std::uint64_t max_bytes) noexcept;

}  // namespace tw::platform
