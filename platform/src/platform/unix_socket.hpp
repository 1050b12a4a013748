#pragma once
// A blocking Unix stream socket client, for local peers such as the Discord
// desktop client. It connects without waiting (a peer whose backlog is full
// counts as busy), tells whose process is on the other end, and bounds
// writes by a time limit and reads by a deadline. Failures throw `tw::Error` of kind io with the
// system message only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/descriptors.hpp"

namespace tw::platform {

class UnixStream {
 public:
  // Connects to the socket at `path`. A missing file, a socket nobody
  // listens on, or a listener with no room for another connection fails.
  static UnixStream connect(const std::filesystem::path& path);

  UnixStream(UnixStream&& other) noexcept = default;
  UnixStream& operator=(UnixStream&& other) noexcept = default;
  UnixStream(const UnixStream&) = delete;
  UnixStream& operator=(const UnixStream&) = delete;
  ~UnixStream() = default;

  // The user id of the process that created the listening end.
  std::uint32_t peer_uid() const;
  // Each later write fails after waiting longer than `timeout`.
  void set_write_timeout(std::chrono::milliseconds timeout);
  void write_all(std::string_view bytes);
  // Fills `n` bytes by `deadline`; an end of stream or the deadline passing
  // before that fails, so a peer that trickles bytes cannot hold the reader.
  void read_exact(char* out, std::size_t n, std::chrono::steady_clock::time_point deadline);

 private:
  explicit UnixStream(int fd) noexcept : fd_(fd) {}
  OwnedFd fd_;
};

// The real user id of this process.
std::uint32_t current_uid() noexcept;

// The user id of the process on the other end of the connected Unix socket
// `fd` (SO_PEERCRED).
std::uint32_t socket_peer_uid(int fd);

// A fresh listening Unix stream socket at `path` for this user's local
// clients: it fails when anything exists at `path` already, and the socket
// file is owner-only (0600) before anyone can connect. The descriptor is
// non-blocking and close-on-exec, and belongs to the caller, as does
// removing the file. A path longer than 107 bytes fails with
// "socket path too long ({} bytes): {}" rather than binding a cut name.
int listen_unix_socket(const std::filesystem::path& path, int backlog = 16);

}  // namespace tw::platform
