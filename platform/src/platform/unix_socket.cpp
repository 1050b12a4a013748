/*
 * Covers both ends of a local stream socket: a client stream that connects without waiting, and a
 * function that makes an owner-only listener. A client socket is non-blocking just for the
 * connect, while the listener stays non-blocking for its caller. Writes are bounded by a socket
 * option, but reads poll against a deadline before each receive, so the limit holds for the whole
 * read.
 */
#include "platform/unix_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/error.hpp"
#include "platform/socket_io.hpp"

namespace tw::platform {

UnixStream UnixStream::connect(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& name = path.native();
  // `>=` leaves room for the terminating zero, which the zeroed `addr` provides: with 108 bytes in
  // sun_path, 107 is the longest name. An empty one is refused because Linux does not treat it as
  // a file path.
  if (name.empty() || name.size() >= sizeof addr.sun_path) throw sys_error(ENAMETOOLONG);
  std::memcpy(addr.sun_path, name.data(), name.size());
  // Non-blocking only for the connect: a Unix socket either connects at once
  // or reports EAGAIN when the listener's backlog is full, which must not
  // hold the caller.
  UnixStream s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd_.get() < 0) throw sys_error(errno);
  int rc;
  do {
    rc = ::connect(s.fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw sys_error(errno);
  // Blocking again, so that a write waits for room and the limit from set_write_timeout applies.
  const int flags = ::fcntl(s.fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw sys_error(errno);
  return s;
}

std::uint32_t UnixStream::peer_uid() const { return socket_peer_uid(fd_.get()); }

void UnixStream::set_write_timeout(std::chrono::milliseconds timeout) {
  set_socket_timeout(fd_.get(), SO_SNDTIMEO, timeout);
}

void UnixStream::write_all(std::string_view bytes) { send_all(fd_.get(), bytes); }

// The deadline is not renewed as bytes arrive: with 10 bytes wanted, 3 seconds left and one byte
// coming per second, the call fails after about 3 seconds. Bytes received by then are already in
// `out`.
void UnixStream::read_exact(char* out, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  while (n > 0) {
    // Rounded up, so 0.4 ms left still gives a 1 ms wait; rounded down it would be 0 and count as
    // expired too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw sys_error(ETIMEDOUT);
    pollfd p{fd_.get(), POLLIN, 0};
    // The cap keeps the value within poll's int. A wait that ends at the cap returns 0, and the
    // loop works out the time left again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw sys_error(errno);
    }
    if (ready == 0) continue;
    const std::size_t got = receive_some(fd_.get(), out, n);
    out += got;
    n -= got;
  }
}

std::uint32_t current_uid() noexcept { return static_cast<std::uint32_t>(::getuid()); }

// The kernel records these credentials itself, so the answer does not rest on anything the peer
// sends.
std::uint32_t socket_peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) throw sys_error(errno);
  return static_cast<std::uint32_t>(cred.uid);
}

int listen_unix_socket(const std::filesystem::path& path, int backlog) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& name = path.native();
  if (name.empty() || name.size() >= sizeof addr.sun_path)
    throw make_error("socket path too long ({} bytes): {}", name.size(), name);
  std::memcpy(addr.sun_path, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw sys_error(errno, "create a socket for " + name);
  // The socket's own mode is what bind gives the file (less the umask), so
  // the file is never open to others, and the umask, which other threads
  // rely on while they create files, stays as it is.
  if (::fchmod(fd, 0600) != 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(fd);
    throw sys_error(e, "create a socket for " + name);
  }
  // A failed bind leaves the path alone: whatever is there was not made by this call. After a
  // successful bind the file is ours, so the next failure branch removes it.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    throw sys_error(e, "bind " + name);
  }
  // chmod makes the mode exactly 0600 even if the umask had taken owner bits away. listen comes
  // last, since connections are refused until then.
  if (::chmod(name.c_str(), 0600) != 0 || ::listen(fd, backlog) != 0) {
    const int e = errno;
    ::unlink(name.c_str());
    ::close(fd);
    throw sys_error(e, "listen on " + name);
  }
  return fd;
}

}  // namespace tw::platform
