/*
 * Checks the bytes of a status request and the step-by-step parsing of the answer, without any
 * socket. Expected requests are written out byte by byte, while answers are built by local helpers
 * and handed to StatusReader in pieces. The reader is driven by its own wanted(): a caller passes
 * at most that many bytes to take() until done() holds or Error is thrown.
 */
#include "jumpin/ping_frames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tw::jumpin {
namespace {

// Writes seven bits per byte, lowest first, with the high bit set on all bytes but the last. 300
// gives AC 02: 0x2C with the high bit, then 300 >> 7 = 2.
std::string varint(std::uint32_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

// The outer length counts the id, the text's length and the text, but not itself: "{}" with id 0
// becomes 04 00 02 7B 7D.
std::string answer(const std::string& text, std::uint32_t id = 0) {
  const std::string body = varint(id) + varint(static_cast<std::uint32_t>(text.size())) + text;
  return varint(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(JumpinPingFrames, RequestIsTheHandshakeAndTheStatusRequest) {
  struct Case {
    ServerAddress at;
    std::string want;
  };
  const std::string host300(300, 'h');
  // The explicit lengths keep the zero bytes, at which a plain literal would end. Ports go high
  // byte first, so 25565 is 63 DD. With the long host the packet holds 1 + 2 + 2 + 300 + 2 + 1 =
  // 308 bytes, written as B4 02.
  const std::vector<Case> cases = {
      {{"a", 25565}, std::string("\x08\x00\xff\x05\x01" "a\x63\xdd\x01\x01\x00", 11)},
      {{"::1", 0}, std::string("\x0a\x00\xff\x05\x03::1\x00\x00\x01\x01\x00", 13)},
      {{"", 65535}, std::string("\x07\x00\xff\x05\x00\xff\xff\x01\x01\x00", 10)},
      // A host of 300 bytes has a two-byte length, and so has the packet.
      {{host300, 80}, "\xb4\x02" + std::string("\x00\xff\x05\xac\x02", 5) + host300 + std::string("\x00\x50\x01\x01\x00", 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(status_request(c.at), c.want) << c.at.host << ":" << c.at.port;
}

// Feeds `bytes` as a socket would bring them, never more than the reader
// wants and at most `chunk` at a time; the status or the fault's text.
std::string read_all(const std::string& bytes, std::size_t chunk) {
  StatusReader reader;
  std::size_t at = 0;
  try {
    while (!reader.done()) {
      if (at == bytes.size()) return "(wants more)";
      const std::size_t n = std::min({reader.wanted(), chunk, bytes.size() - at});
      reader.take(std::string_view(bytes).substr(at, n));
      at += n;
    }
  } catch (const Error& e) {
    return "fault: " + e.message();
  }
  // A finished reader must want nothing, or a caller looping on wanted() would wait for bytes that
  // do not come.
  if (reader.wanted() != 0) return "(done but wants more)";
  if (at != bytes.size()) return reader.status() + " (left " + std::to_string(bytes.size() - at) + ")";
  return reader.status();
}

TEST(JumpinPingFrames, StatusReaderCases) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;
  };
  const std::string largest(StatusReader::max_status, 'a');
  // The too-large status has no text behind its length, so a fault instead of "(wants more)" shows
  // that the length is refused before any text is read. A number may take up to five bytes, even
  // padded ones: 80 00 is still id 0.
  const std::vector<Case> cases = {
      {"a status", answer(R"({"a":1})"), R"({"a":1})"},
      {"the packet length is not checked", varint(1) + varint(0) + varint(2) + "{}", "{}"},
      {"an empty status", answer(""), ""},
      {"bytes after the status stay unread", answer("{}") + "xyz", "{} (left 3)"},
      {"the largest status", answer(largest), largest},
      {"packet id 1", answer("{}", 1), "fault: unexpected packet"},
      {"packet id as a long zero", varint(3) + std::string("\x80\x00", 2) + varint(0), ""},
      {"status of 1,048,577 bytes", varint(10) + varint(0) + varint(1'048'577), "fault: status too large"},
      {"6-byte length", std::string("\x80\x80\x80\x80\x80\x01", 6), "fault: bad varint"},
      {"5-byte id", varint(9) + std::string("\x80\x80\x80\x80\x00", 5) + varint(0), ""},
      {"6-byte status length", varint(9) + varint(0) + std::string("\x80\x80\x80\x80\x80\x01", 6),
       "fault: bad varint"},
      {"early end", varint(10) + varint(0) + varint(50) + "{}", "(wants more)"},
      {"silent", "", "(wants more)"},
  };
  // How the bytes are cut must not change the result. The last chunk, 2 MiB, exceeds the largest
  // status, so there only wanted() limits a step.
  for (const auto& c : cases)
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 21})
      EXPECT_EQ(read_all(c.bytes, chunk), c.want) << c.what << ", chunk " << chunk;
}

TEST(JumpinPingFrames, ReaderWantsOneByteForANumberThenTheRestOfTheText) {
  StatusReader reader;
  std::vector<std::size_t> wants;
  const std::string bytes = answer(std::string(200, 'x'));  // the text's length takes two bytes
  std::size_t at = 0;
  while (!reader.done()) {
    wants.push_back(reader.wanted());
    const std::size_t n = std::min<std::size_t>(reader.wanted(), 150);
    reader.take(std::string_view(bytes).substr(at, n));
    at += n;
  }
  // 200 and the packet's 203 take two bytes each, so with the id five single bytes come first. The
  // cap of 150 then splits the text, and the reader asks for the remaining 50.
  EXPECT_EQ(wants, (std::vector<std::size_t>{1, 1, 1, 1, 1, 200, 50}));
  EXPECT_EQ(reader.wanted(), 0u);
}

TEST(JumpinPingFrames, ReaderRefusesMoreThanItWantsAndNothingAfterAFault) {
  StatusReader reader;
  EXPECT_THROW(reader.take("ab"), Error);
  StatusReader faulted;
  faulted.take(varint(3));
  // The 3 was taken as the packet length, so this 1 is the packet id and faults.
  EXPECT_THROW(faulted.take(varint(1)), Error);
  // wanted() is 0 after a fault as well as at the end, so only done() tells the two apart.
  EXPECT_EQ(faulted.wanted(), 0u);
  EXPECT_THROW(faulted.take("{"), Error);
  EXPECT_FALSE(faulted.done());
}

}  // namespace
}  // namespace tw::jumpin
