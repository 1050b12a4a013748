/*
 * Reads a slice of a regular file, either onward from an offset or its last bytes. Both entry
 * points open the file through the same check, copy with the same loop and close the descriptor
 * afterwards. An exception, such as a failed allocation, is caught before the close and becomes an
 * empty result, so the descriptor is not leaked.
 */
#include "platform/file_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tw::platform {

namespace {

// Up to `max_bytes` of the open file from `offset`; none on a read error.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t max_bytes) {
  std::string bytes;
  char buf[16384];
  auto at = static_cast<off_t>(offset);
  std::uint64_t left = max_bytes;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buf));
    const ssize_t n = ::pread(fd, buf, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // Zero means end of file, so the result may be shorter than asked; a short read just goes
    // round again.
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
    left -= static_cast<std::uint64_t>(n);
  }
  return bytes;
}

// The regular file `p` opened for reading, or -1.
int open_regular(const std::filesystem::path& p, struct stat& st) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  // Checked on the open descriptor, so the file judged is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<std::string> read_file_from(const std::filesystem::path& p, std::uint64_t offset,
                                          std::uint64_t max_bytes) noexcept {
  struct stat st {};
  const int fd = open_regular(p, st);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  try {
    out = read_at(fd, offset, max_bytes);
  } catch (...) {
    out.reset();
  }
  ::close(fd);
  return out;
}

std::optional<FileTail> read_file_tail(const std::filesystem::path& p, std::uint64_t max_bytes) noexcept {
  struct stat st {};
  const int fd = open_regular(p, st);
  if (fd < 0) return std::nullopt;
  std::optional<FileTail> out;
  try {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A 100-byte file with a limit of 30 is read from 70 and is not whole.
    const std::uint64_t from = size > max_bytes ? size - max_bytes : 0;
    if (auto bytes = read_at(fd, from, max_bytes)) out = FileTail{std::move(*bytes), from == 0};
  } catch (...) {
    out.reset();
  }
  ::close(fd);
  return out;
}

}  // namespace tw::platform
