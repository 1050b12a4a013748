/*
 * Turns bytes into Base64 text and back. Both encoders share one routine and differ only in
 * alphabet and fill, while decoding looks characters up in a table built at compile time from the
 * standard alphabet. The decoder checks length and fill first, then shifts six bits per character
 * into an accumulator and takes a byte out whenever eight are ready. A refusal is thrown as a
 * parse error, so no partial result reaches the caller.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "base/error.hpp"

namespace tw::base64 {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool fill) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through unsigned char keeps a byte of 0x80 or more from sign-extending into the bits of
  // its neighbours.
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // With one byte left, "M" (0x4D) makes v 0x4D0000, whose top two groups are 19 and 16: "TQ",
  // then "==" when filled.
  const std::uint32_t v = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
  out += alphabet[(v >> 18) & 63];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (fill) out.append(3 - rest, '=');
  return out;
}

constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kStandard.size(); ++i) t[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kDecode = decode_table();

Error invalid(std::string what) { return Error("invalid Base64: " + std::move(what), ErrorKind::parse); }

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard, true); }

std::string encode_url(std::string_view bytes) { return encode_with(bytes, kUrl, false); }

std::string decode(std::string_view text) {
  if (text.size() % 4 != 0) throw invalid(fmt::format("length {} is not a multiple of 4", text.size()));
  // Counting up to three, one more than is allowed, lets the check below notice excess fill.
  std::size_t fill = 0;
  while (fill < text.size() && fill < 3 && text[text.size() - 1 - fill] == '=') ++fill;
  if (fill > 2) throw invalid(fmt::format("too much padding at offset {}", text.size() - fill));
  const std::size_t data = text.size() - fill;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int v = kDecode[c];
    if (v < 0) {
      if (c == '=') throw invalid(fmt::format("padding inside the text at offset {}", i));
      // `c` is an unsigned char, which fmt prints as a number: a space reads as 32.
      throw invalid(fmt::format("character {} at offset {}", c, i));
    }
    // Old bits may fall off the top of the 32 bits, since at most the low 12 are still to be read.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // One or two fill characters leave 4 or 2 bits over; they must be zero so
  // that no two texts give the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    throw invalid(fmt::format("unused bits set in the last character at offset {}", data - 1));
  return out;
}

}  // namespace tw::base64
