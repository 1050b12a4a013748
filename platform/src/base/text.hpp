#pragma once
// Text as the launcher handles it: UTF-8 everywhere. Bytes from the system
// (file names, process output) become text lossily; lengths and cuts count
// Unicode scalar values; trimming, lower-casing and form encoding follow the
// Unicode and WHATWG rules so results match what users and services expect.

#include <compare>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::text {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: each maximal invalid subpart becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path's bytes as text, lossily.
std::string path_text(const std::filesystem::path& p);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view utf8);

// The first `n` scalar values of valid UTF-8 text (never splits a character).
std::string_view cut_chars(std::string_view utf8, std::size_t n);

// Valid UTF-8 text without its control characters (U+0000..U+001F,
// U+007F..U+009F): a label or name the user typed, kept or written into a
// line-based file, holds none.
std::string without_control_chars(std::string_view utf8);

// Removes Unicode White_Space (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at the ends.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
bool is_white_space(char32_t c);
// The runs of text between White_Space characters, empty runs left out.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// Full Unicode lower-case mapping (language-neutral), e.g. "İ" -> "i̇".
std::string to_lower(std::string_view utf8);

// ASCII-only case folding for protocol and file-system names (header names,
// extensions, hex digits): 'A'..'Z' become 'a'..'z', every other byte stays.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
// Equal once both sides are ASCII-lowered.
bool ascii_iequals(std::string_view a, std::string_view b);
// Whether `s` begins with `prefix`, ignoring ASCII case.
bool ascii_istarts_with(std::string_view s, std::string_view prefix);

// The value 0..15 of one hex digit (either case), or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes (two hex digits, either case) to their bytes; an
// escape that is not followed by two hex digits stays as written. With
// `plus_is_space` (form bodies and queries) a "+" becomes a space. The result
// is bytes: it may hold any byte the escapes name.
std::string percent_decode(std::string_view s, bool plus_is_space = false);

// application/x-www-form-urlencoded serializer: ASCII alphanumerics and
// "*-._" stay, space becomes "+", every other byte becomes %XX (upper hex).
std::string form_encode(std::string_view utf8);
// "k=v&k2=v2" with both sides form-encoded, in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// One URL path segment: unreserved characters (ALPHA DIGIT "-._~") stay,
// every other byte becomes %XX, so an id can never add a "/" or "..".
std::string percent_encode_segment(std::string_view utf8);

// Byte-order comparison (unsigned bytes), the order of maps in written records.
inline std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);  // char_traits<char> compares as unsigned char
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Decodes one scalar value of valid UTF-8 at `pos`, advancing `pos`.
char32_t decode_utf8(std::string_view utf8, std::size_t& pos);
// Appends `c` as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace tw::text
