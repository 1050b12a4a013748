#pragma once
// What the launcher's blocking stream sockets (TCP and Unix) share.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace tw::platform {

// Sets a send or receive time limit (SO_SNDTIMEO, SO_RCVTIMEO) on `fd`.
void set_socket_timeout(int fd, int option, std::chrono::milliseconds timeout);

// Sends every byte, without SIGPIPE; a send time limit that runs out is
// ETIMEDOUT. Throws the system's error.
void send_all(int fd, std::string_view bytes);

// Receives up to `n` bytes into `out`: how many came, or 0 when a signal cut
// the wait short. The end of the stream fails, and so does a receive time
// limit that runs out, as ETIMEDOUT; otherwise throws the system's error.
std::size_t receive_some(int fd, char* out, std::size_t n);

}  // namespace tw::platform
