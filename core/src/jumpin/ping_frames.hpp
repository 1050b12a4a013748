#pragma once
// The bytes of a server-list ping, apart from its socket: the request a ping
// sends and a reader of the status answer that is fed what the socket brings
// and says how much it wants next. No I/O and no clock here; the ping's
// steps and time-outs stay in ping.cpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "jumpin/ping.hpp"

namespace tw::jumpin {

// The handshake (protocol 767, next state status) and the empty status
// request, each framed by its length.
std::string status_request(const ServerAddress& at);

// Reads the status answer: the packet length (read, not checked), the packet
// id (must be 0), the text's length (at most 1 MiB) and the text. A fault
// throws Error; a reader that threw takes nothing more.
class StatusReader {
 public:
  static constexpr std::uint32_t max_status = 1024 * 1024;

  // How many bytes the next read may bring: one while a number is read (its
  // end is known only from its last byte), the rest of the text after that;
  // 0 once the text is complete.
  std::size_t wanted() const;
  // Takes what a read brought, at most `wanted()` bytes; true once the text
  // is complete.
  bool take(std::string_view bytes);
  bool done() const { return stage_ == Stage::done; }
  // The status text, once done.
  const std::string& status() const { return status_; }

 private:
  enum class Stage { packet_length, packet_id, status_length, text, done, failed };
  void number_read(std::uint32_t value);

  Stage stage_ = Stage::packet_length;
  std::uint32_t number_ = 0;
  int number_bytes_ = 0;
  std::string status_;
  std::size_t got_ = 0;
};

}  // namespace tw::jumpin
