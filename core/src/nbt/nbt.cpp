/*
 * Unpacks gzip data and walks big-endian NBT bytes with one cursor, pos_, that only moves forward.
 * Reads pass through need before they touch the input, so a declared length cannot carry the
 * cursor past the end. depth_ counts the compounds and lists the caller stands in: enter_root,
 * enter_compound and enter_list raise it, while leave_list and the end tag seen by next lower it,
 * so these calls must pair up in document order. Skipping recurses under the same depth limit but
 * carries its depth as a parameter.
 */
#include "nbt/nbt.hpp"

#include <zlib.h>

#include <array>
#include <utility>

#include "base/text.hpp"

namespace tw::nbt {
namespace {

Error bad(std::string message) { return Error(std::move(message), ErrorKind::parse); }

// Fewest bytes one element of each kind takes: a declared count is checked
// against the bytes left before anything is read or reserved.
constexpr std::array<std::size_t, 13> kMinSize{0, 1, 2, 4, 8, 4, 8, 4, 2, 5, 1, 4, 4};
// Bytes of one value of the kinds that have a fixed width; 0 for the others.
constexpr std::array<std::size_t, 13> kFixedSize{0, 1, 2, 4, 8, 4, 8, 0, 0, 0, 0, 0, 0};

std::size_t index(Tag t) { return static_cast<std::size_t>(t); }

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The game writes strings in Java's modified UTF-8: U+0000 as C0 80, and a
// character beyond U+FFFF as its two UTF-16 surrogates, three bytes each.
// Other writers use plain UTF-8, so four-byte sequences pass too. Anything
// else (an unpaired surrogate, another overlong form) stays invalid.
std::optional<std::string> decode_string(std::string_view s) {
  // Plain UTF-8 is copied as it is; the loop below runs only when the text holds C0 80, surrogates
  // or damage.
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  // An index past the end reads as 0, which is neither ED nor a continuation byte, so a sequence
  // cut off at the end fails its test instead of reading outside `s`.
  auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  // A surrogate half at `i` (ED A0..BF xx): its 10 payload bits, or -1.
  auto half = [&](std::size_t i, unsigned char lo, unsigned char hi) -> long {
    if (byte(i) != 0xED || byte(i + 1) < lo || byte(i + 1) > hi || !continuation(byte(i + 2))) return -1;
    return ((byte(i + 1) & 0x0F) << 6) | (byte(i + 2) & 0x3F);
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == 0xC0 && byte(i + 1) == 0x80) {
      out.push_back('\0');
      i += 2;
    } else if (const long high = half(i, 0xA0, 0xAF); high >= 0) {
      const long low = half(i + 3, 0xB0, 0xBF);
      // The second half must follow directly, three bytes on; a high half alone makes the whole
      // string invalid.
      if (low < 0) return std::nullopt;
      // ED A0 BD ED B8 80 gives high 0x3D and low 0x200, so cp is 0x10000 + 0xF400 + 0x200 =
      // 0x1F600, written as F0 9F 98 80.
      const unsigned long cp = 0x10000 + ((static_cast<unsigned long>(high) << 10) | static_cast<unsigned long>(low));
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      i += 6;
    } else {
      // The lead byte gives only a presumed length. A stray continuation byte gets 2 and is then
      // refused by the validity check, and a sequence clipped by the end of the text fails the
      // size comparison.
      const std::size_t len = c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : 2);
      const std::string_view seq = s.substr(i, len);
      if (seq.size() != len || !text::is_valid_utf8(seq)) return std::nullopt;
      out.append(seq);
      i += len;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> gunzip(std::string_view bytes, std::size_t limit) {
  z_stream zs{};
  // Adding 16 makes zlib accept the gzip wrapper only, so uncompressed NBT fails at its header,
  // which is what gunzip_or_raw relies on.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  std::array<char, 64 * 1024> chunk{};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  int rc = Z_OK;
  std::size_t left = bytes.size();
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      if (left == 0) break;  // the stream ended early
      // avail_in is narrower than size_t on common platforms, so input goes in slices of at most 1
      // GiB. inflate advances next_in itself, so the next slice needs only a new count.
      const auto take = static_cast<uInt>(std::min<std::size_t>(left, 1U << 30));
      zs.avail_in = take;
      left -= take;
    }
    zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t produced = chunk.size() - zs.avail_out;
    if (out.size() + produced > limit) {
      // This round may already have set Z_STREAM_END; overwriting it makes the check after the
      // loop refuse the oversized result.
      rc = Z_MEM_ERROR;
      break;
    }
    out.append(chunk.data(), produced);
  }
  // The loop leaves by break, not by return, so that zlib's state is released here on failure too.
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// A gzip stream that is damaged or over the limit also comes back still packed. Its first byte,
// 1F, is 31 and above the last tag, 12, so a Reader given it throws at the latest in enter_root.
std::string gunzip_or_raw(std::string bytes) {
  if (auto unpacked = gunzip(bytes)) return std::move(*unpacked);
  return bytes;
}

Reader::Reader(std::string_view bytes) : in_(bytes) {
  if (bytes.size() > kMaxBytes) throw bad("NBT document larger than 64 MiB");
}

void Reader::need(std::size_t n) const {
  // Since pos_ never exceeds the size, the subtraction cannot wrap, whereas pos_ + n could.
  if (n > in_.size() - pos_) throw bad("unexpected end of NBT data");
}

std::uint8_t Reader::u8() {
  need(1);
  return static_cast<std::uint8_t>(in_[pos_++]);
}

std::uint16_t Reader::u16() {
  // The high byte is read in its own statement because the operands of | have no fixed order of
  // evaluation.
  const std::uint16_t hi = u8();
  return static_cast<std::uint16_t>((hi << 8) | u8());
}

std::int32_t Reader::i32() {
  need(4);
  // Shifting is done unsigned and converted at the end: FF FF FF FE becomes -2.
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_++]);
  return static_cast<std::int32_t>(v);
}

std::uint64_t Reader::u64() {
  need(8);
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_++]);
  return v;
}

Tag Reader::tag_byte() {
  const std::uint8_t t = u8();
  if (t > static_cast<std::uint8_t>(Tag::long_array)) throw bad(fmt::format("unknown NBT tag {}", t));
  return static_cast<Tag>(t);
}

void Reader::deeper() {
  // Tested before the increment, so depth_ never passes kMaxDepth: level 512 is entered, level 513
  // throws.
  if (depth_ >= kMaxDepth) throw bad("NBT nested too deeply");
  ++depth_;
}

void Reader::enter_root() {
  if (tag_byte() != Tag::compound) throw bad("NBT root is not a compound");
  read_string();
  deeper();
}

bool Reader::next(Tag& tag, std::string& key) {
  tag = tag_byte();
  if (tag == Tag::end) {
    // Undoes the level taken by enter_root or enter_compound; `key` keeps its previous text here.
    --depth_;
    return false;
  }
  key = read_string();
  return true;
}

void Reader::enter_compound() { deeper(); }

std::string Reader::read_string() {
  const std::size_t n = u16();
  need(n);
  std::optional<std::string> s = decode_string(in_.substr(pos_, n));
  if (!s) throw bad("NBT string is not valid UTF-8");
  pos_ += n;
  return std::move(*s);
}

std::int64_t Reader::read_long() { return static_cast<std::int64_t>(u64()); }

std::int32_t Reader::enter_list(Tag& element) {
  element = tag_byte();
  const std::int32_t count = i32();
  if (count < 0) throw bad("negative NBT list length");
  if (count > 0 && element == Tag::end) throw bad("NBT list of end tags");
  // A claimed 1,000,000 strings needs at least 2,000,000 bytes left, two for each length prefix,
  // so a caller can reserve by the count without a tiny file asking for huge memory.
  need(static_cast<std::size_t>(count) * kMinSize[index(element)]);
  deeper();
  return count;
}

void Reader::leave_list() { --depth_; }

// Starting from depth_ makes skipped nesting count on top of the levels already entered.
void Reader::skip(Tag tag) { skip_value(tag, depth_); }

void Reader::skip_value(Tag tag, int depth) {
  if (const std::size_t width = kFixedSize[index(tag)]; width != 0) {
    need(width);
    pos_ += width;
    return;
  }
  switch (tag) {
    case Tag::byte_array:
    case Tag::int_array:
    case Tag::long_array: {
      const std::int32_t n = i32();
      if (n < 0) throw bad("negative NBT array length");
      const std::size_t width = tag == Tag::byte_array ? 1 : (tag == Tag::int_array ? 4 : 8);
      need(static_cast<std::size_t>(n) * width);
      pos_ += static_cast<std::size_t>(n) * width;
      return;
    }
    case Tag::string:
      read_string();
      return;
    case Tag::list: {
      if (depth >= kMaxDepth) throw bad("NBT nested too deeply");
      Tag element;
      const std::int32_t count = enter_list(element);
      // enter_list is used here for its checks on tag, count and size; its level is given back at
      // once because the recursion tracks depth by parameter.
      leave_list();
      if (const std::size_t width = kFixedSize[index(element)]; width != 0) {
        // Checked against the bytes left by enter_list.
        pos_ += static_cast<std::size_t>(count) * width;
        return;
      }
      for (std::int32_t i = 0; i < count; ++i) skip_value(element, depth + 1);
      return;
    }
    case Tag::compound: {
      // This limit also bounds the recursion, and with it the stack a nested file can use.
      if (depth >= kMaxDepth) throw bad("NBT nested too deeply");
      for (Tag t = tag_byte(); t != Tag::end; t = tag_byte()) {
        // The key is dropped, but reading it moves the cursor and checks its encoding.
        read_string();
        skip_value(t, depth + 1);
      }
      return;
    }
    default:
      throw bad("unexpected NBT end tag");
  }
}

void Reader::expect(Tag tag, Tag want, std::string_view key) {
  if (tag != want) throw bad(fmt::format("invalid type for `{}`", key));
}

}  // namespace tw::nbt
