/*
 * Blocking socket helpers that turn failures into exceptions, with an expired socket timeout
 * reported as ETIMEDOUT.
 */
#include "platform/socket_io.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstddef>

#include "base/error.hpp"

namespace tw::platform {

void set_socket_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms becomes 1 s and 500000 µs; a zero timeout means waiting without limit.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) throw sys_error(errno);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sys_error(errno == EAGAIN ? ETIMEDOUT : errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t receive_some(int fd, char* out, std::size_t n) {
  const ssize_t got = ::recv(fd, out, n, 0);
  if (got < 0) {
    // Zero means interrupted, so call again; the end of the stream is thrown instead.
    if (errno == EINTR) return 0;
    throw sys_error(errno == EAGAIN ? ETIMEDOUT : errno);
  }
  if (got == 0) throw Error("end of stream", ErrorKind::io);
  return static_cast<std::size_t>(got);
}

}  // namespace tw::platform
