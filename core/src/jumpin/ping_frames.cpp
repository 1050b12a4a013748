/*
 * Encodes the single request of a status ping and decodes its answer piece by piece, without
 * touching a socket. Both directions use varints: seven bits a byte, lowest group first, with the
 * high bit set while more follow. The reader is a small state machine: the caller asks `wanted`,
 * reads at most that many bytes and hands them to `take`, which moves the stage on as each number
 * or the text is completed.
 */
#include "jumpin/ping_frames.hpp"

#include <cstring>

#include "base/error.hpp"

namespace tw::jumpin {
namespace {

constexpr std::uint32_t kProtocol = 767;

// 767, for example, is written as FF 05: its low seven bits with the continuation bit, then 767 >>
// 7 = 5.
void put_varint(std::string& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace

std::string status_request(const ServerAddress& at) {
  std::string handshake;
  put_varint(handshake, 0);
  put_varint(handshake, kProtocol);
  put_varint(handshake, static_cast<std::uint32_t>(at.host.size()));
  handshake += at.host;
  // The port goes high byte first, unlike the varints: 25565 is sent as 63 DD.
  handshake.push_back(static_cast<char>(at.port >> 8));
  handshake.push_back(static_cast<char>(at.port & 0xFF));
  put_varint(handshake, 1);
  std::string packet;
  put_varint(packet, static_cast<std::uint32_t>(handshake.size()));
  packet += handshake;
  put_varint(packet, 1);
  put_varint(packet, 0);
  return packet;
}

std::size_t StatusReader::wanted() const {
  switch (stage_) {
    case Stage::packet_length:
    case Stage::packet_id:
    case Stage::status_length:
      return 1;
    case Stage::text:
      return status_.size() - got_;
    case Stage::done:
    case Stage::failed:
      break;
  }
  return 0;
}

bool StatusReader::take(std::string_view bytes) {
  if (bytes.size() > wanted()) throw Error("more bytes than the status reader wants");
  if (stage_ == Stage::text) {
    std::memcpy(status_.data() + got_, bytes.data(), bytes.size());
    got_ += bytes.size();
    if (got_ == status_.size()) stage_ = Stage::done;
    return done();
  }
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    // The fifth byte shifts by 28, the last shift that fits 32 bits, so a number still unfinished
    // there is refused below.
    number_ |= static_cast<std::uint32_t>(b & 0x7F) << (7 * number_bytes_);
    ++number_bytes_;
    if ((b & 0x80) == 0) {
      const std::uint32_t value = number_;
      number_ = 0;
      number_bytes_ = 0;
      number_read(value);
    } else if (number_bytes_ == 5) {
      stage_ = Stage::failed;
      throw Error("bad varint");
    }
  }
  return done();
}

void StatusReader::number_read(std::uint32_t value) {
  switch (stage_) {
    case Stage::packet_length:
      stage_ = Stage::packet_id;
      return;
    case Stage::packet_id:
      if (value != 0) {
        stage_ = Stage::failed;
        throw Error("unexpected packet");
      }
      stage_ = Stage::status_length;
      return;
    case Stage::status_length:
      if (value > max_status) {
        stage_ = Stage::failed;
        throw Error("status too large");
      }
      status_.assign(value, '\0');
      // An empty text is complete at once; the text stage would want 0 bytes.
      stage_ = value == 0 ? Stage::done : Stage::text;
      return;
    case Stage::text:
    case Stage::done:
    case Stage::failed:
      return;
  }
}

}  // namespace tw::jumpin
