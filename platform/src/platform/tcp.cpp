/*
 * Opens a TCP connection with a bounded wait and hands back an ordinary blocking socket. The
 * socket starts non-blocking so that poll, not the kernel, decides how long the connect may take,
 * and the flag is cleared before the stream is returned. Reads and writes then go through the
 * shared socket helpers, with the limits that set_timeouts has put on the descriptor.
 */
#include "platform/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/error.hpp"
#include "platform/socket_io.hpp"

namespace tw::platform {

TcpStream TcpStream::connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw Error(::gai_strerror(rc), ErrorKind::io);
  // Owns the list so that each throw below still frees it; `ai_addr` points into it, so it must
  // outlive the connect call.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  if (found == nullptr) throw Error("no address", ErrorKind::io);
  TcpStream s(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd_.get() < 0) throw sys_error(errno);
  if (::connect(s.fd_.get(), found->ai_addr, found->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) throw sys_error(errno);
    pollfd p{s.fd_.get(), POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw sys_error(errno);
    if (n == 0) throw sys_error(ETIMEDOUT);
    // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for connected, or a
    // code such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) throw sys_error(errno);
    if (err != 0) throw sys_error(err);
  }
  // Left non-blocking, a read with no data waiting would fail at once with EAGAIN instead of
  // waiting for its time limit.
  const int flags = ::fcntl(s.fd_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(s.fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw sys_error(errno);
  return s;
}

void TcpStream::set_timeouts(std::chrono::milliseconds timeout) {
  set_socket_timeout(fd_.get(), SO_RCVTIMEO, timeout);
  set_socket_timeout(fd_.get(), SO_SNDTIMEO, timeout);
}

void TcpStream::write_all(std::string_view bytes) { send_all(fd_.get(), bytes); }

void TcpStream::read_exact(char* out, std::size_t n) {
  // A return of 0 is a wait cut short by a signal, so the loop asks again; the end of the stream
  // throws and cannot spin here.
  while (n > 0) {
    const std::size_t got = receive_some(fd_.get(), out, n);
    out += got;
    n -= got;
  }
}

}  // namespace tw::platform
