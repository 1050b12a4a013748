#pragma once
// What the launcher's blocking stream sockets (TCP and Unix) share.

#include <chrono>
#include <string_view>

namespace tw::platform {

// Sets a send or receive time limit (SO_SNDTIMEO, SO_RCVTIMEO) on `fd`.
void set_socket_timeout(int fd, int option, std::chrono::milliseconds timeout);

// Sends every byte, without SIGPIPE; a send time limit that runs out is
// ETIMEDOUT. Throws the system's error.
void send_all(int fd, std::string_view bytes);

}  // namespace tw::platform
