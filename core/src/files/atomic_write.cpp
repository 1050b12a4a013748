#include "files/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tw::files {

void write_atomic(const std::filesystem::path& target, std::string_view bytes, WriteOptions opts) {
  // A target without a file name fails with "no file name" alone.
  AtomicFile::turn_temporary(target);
  // The record is named, not its hidden temporary: that is the file the
  // user knows.
  std::optional<AtomicFile> file;
  tw::context("write " + text::path_text(target), [&] {
    file.emplace(AtomicFile::create_in_turn(target, opts));
    file->write(bytes);
    file->close();
  });
  tw::context("replace " + text::path_text(target), [&] { file->commit(); });
}

bool holds_exactly(const std::filesystem::path& target, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size();
  std::string buffer(same ? std::min<std::size_t>(bytes.size(), 256 * 1024) : 0, '\0');
  std::size_t at = 0;
  while (same && at < bytes.size()) {
    const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), bytes.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memcmp(buffer.data(), bytes.data() + at, static_cast<std::size_t>(n)) != 0) {
      same = false;
    } else {
      at += static_cast<std::size_t>(n);
    }
  }
  // Longer than it was at the fstat: it changed under us.
  if (same) {
    char extra = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &extra, 1)) < 0 && errno == EINTR) {
    }
    same = n == 0;
  }
  ::close(fd);
  return same;
}

bool write_atomic_if_changed(const std::filesystem::path& target, std::string_view bytes, WriteOptions opts) {
  if (holds_exactly(target, bytes)) return false;
  write_atomic(target, bytes, opts);
  return true;
}

}  // namespace tw::files
