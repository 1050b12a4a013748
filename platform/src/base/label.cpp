/*
 * Makes names fit to keep, show or compare. For labels, checks and escapes, the input first
 * becomes valid UTF-8 and is then walked one code point at a time to drop, find or rewrite
 * controls. The loose spelling instead folds the whole string with ICU and falls back to ASCII
 * lower-casing.
 */
#include "base/label.hpp"

#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tw::text {

namespace {

constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Valid UTF-8 as its scalar values, through `each`.
template <class Each>
void for_each_char(std::string_view utf8, Each&& each) {
  // decode_utf8 moves `pos` on itself, by at least one byte, which is what ends the loop.
  std::size_t pos = 0;
  while (pos < utf8.size()) each(decode_utf8(utf8, pos));
}

std::string as_text(std::string_view bytes) { return is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes); }

}  // namespace

std::string label_text(std::string_view bytes, std::size_t max_chars) {
  // A control character would break a record or a line-based file; a bidi
  // control would make the label show as another.
  std::string kept;
  for_each_char(as_text(bytes), [&](char32_t c) {
    if (!is_control(c) && !is_bidi_control(c)) append_utf8(kept, c);
  });
  // Trimming before the cut keeps leading spaces from using up `max_chars`: "  ab" cut to 2 gives
  // "ab".
  return std::string(cut_chars(trim(kept), max_chars));
}

bool has_c1_or_bidi_control(std::string_view bytes) {
  // An invalid part becomes U+FFFD, which is neither.
  bool found = false;
  for_each_char(as_text(bytes), [&](char32_t c) { found = found || (c >= 0x80 && c <= 0x9f) || is_bidi_control(c); });
  return found;
}

std::string escape_controls(std::string_view bytes) {
  std::string out;
  for_each_char(as_text(bytes), [&](char32_t c) {
    // DEL (0x7f) lands here too and becomes "\x7f"; the C1 controls take the four-digit form
    // below.
    if (c < 0x80 && is_control(c)) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(c));
    } else if (is_control(c) || is_bidi_control(c)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  });
  return out;
}

std::string loose_spelling(std::string_view bytes) {
  std::string out;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = nullptr;
  // StringPiece is given an int32_t length, so longer input takes the ASCII fallback, as invalid
  // UTF-8 does.
  if (is_valid_utf8(bytes) && bytes.size() < static_cast<std::size_t>(INT32_MAX))
    fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (fold != nullptr && U_SUCCESS(status)) {
    icu::StringByteSink<std::string> sink(&out);
    fold->normalizeUTF8(0, icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())), sink, nullptr, status);
  }
  // Assigning, not appending, discards whatever ICU wrote before it failed.
  if (fold == nullptr || U_FAILURE(status)) out = ascii_lower(bytes);
  return out;
}

}  // namespace tw::text
