#pragma once
// A blocking TCP client connection with time-outs on connect, reads and
// writes, for short request-and-answer exchanges run on the blocking pool.
// Failures throw `tw::Error` of kind io with the system message only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/descriptors.hpp"

namespace tw::platform {

class TcpStream {
 public:
  // Resolves `host` with the system's resolver and connects to the first
  // address it gives, waiting at most `timeout`.
  static TcpStream connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

  TcpStream(TcpStream&& other) noexcept = default;
  TcpStream& operator=(TcpStream&&) = delete;
  TcpStream(const TcpStream&) = delete;
  ~TcpStream() = default;

  // Each later read and write fails after waiting longer than `timeout`.
  void set_timeouts(std::chrono::milliseconds timeout);
  void write_all(std::string_view bytes);
  // Fills `n` bytes; an end of stream before that fails.
  void read_exact(char* out, std::size_t n);

 private:
  explicit TcpStream(int fd) noexcept : fd_(fd) {}
  OwnedFd fd_;
};

}  // namespace tw::platform
