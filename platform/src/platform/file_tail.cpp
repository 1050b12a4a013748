#include "platform/file_tail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tw::platform {

std::optional<std::string> read_file_from(const std::filesystem::path& p, std::uint64_t offset) noexcept {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    try {
      std::string bytes;
      char buf[16384];
      off_t at = static_cast<off_t>(offset);
      for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
          out = std::move(bytes);
          break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
        at += n;
      }
    } catch (...) {
      out.reset();
    }
  }
  ::close(fd);
  return out;
}

}  // namespace tw::platform
