#include "base/text.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include "base/error.hpp"

namespace tw::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One step of the decoder: a well-formed sequence (`ok`) or a maximal
// subpart of an ill-formed one, which lossy output replaces by one U+FFFD.
struct Step {
  std::size_t len;
  char32_t value;
  bool ok;
};

inline unsigned byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Well-formed sequences as the Unicode standard tabulates them: the lead byte
// fixes the length and the range of the second byte (which is what rules out
// overlong forms, surrogates and values above U+10FFFF); later bytes are
// 80..BF. Stopping at the first byte outside its range yields exactly the
// maximal subpart.
Step step_at(std::string_view s, std::size_t i) {
  const unsigned b0 = byte_at(s, i);
  if (b0 < 0x80) return {1, b0, true};

  std::size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, kReplacement, false};  // continuation byte, C0, C1, F5..FF
  }

  std::size_t len = 1;
  while (len < need) {
    if (i + len >= s.size()) return {len, kReplacement, false};
    const unsigned b = byte_at(s, i + len);
    if (b < lo || b > hi) return {len, kReplacement, false};
    value = (value << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
    ++len;
  }
  return {len, value, true};
}

// Index of the first byte of the first ill-formed subpart, or s.size().
std::size_t first_invalid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (byte_at(s, i) < 0x80) {
      ++i;
      continue;
    }
    const Step st = step_at(s, i);
    if (!st.ok) return i;
    i += st.len;
  }
  return i;
}

// Advances over one character; an ill-formed subpart counts as one, the
// character lossy_utf8 would put in its place.
inline std::size_t next_char(std::string_view s, std::size_t i) {
  return byte_at(s, i) < 0x80 ? i + 1 : i + step_at(s, i).len;
}

constexpr bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void append_percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

void form_encode_to(std::string& out, std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_percent(out, c);
    }
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

std::string lossy_utf8(std::string_view bytes) {
  std::size_t i = first_invalid(bytes);
  if (i == bytes.size()) return std::string(bytes);

  std::string out;
  out.reserve(bytes.size() + 8);
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
    const Step st = step_at(bytes, i);
    if (st.ok) {
      out.append(bytes.substr(i, st.len));
    } else {
      out.append(kReplacementUtf8);
    }
    i += st.len;
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) {
  // POSIX file names are bytes with no encoding of their own.
  return lossy_utf8(p.native());
}

std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); i = next_char(utf8, i)) ++n;
  return n;
}

std::string_view cut_chars(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  for (; n > 0 && i < utf8.size(); --n) i = next_char(utf8, i);
  return utf8.substr(0, i);
}

std::string without_control_chars(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = decode_utf8(utf8, pos);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    append_utf8(out, c);
  }
  return out;
}

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Step st = step_at(utf8, i);
    if (!st.ok || !is_white_space(st.value)) break;
    i += st.len;
  }
  return utf8.substr(i);
}

std::string_view trim_end(std::string_view utf8) {
  std::size_t end = utf8.size();
  while (end > 0) {
    // Back up to the lead byte of the last character (at most 3 continuation
    // bytes), then require it to decode to exactly the bytes up to `end`.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (byte_at(utf8, start) & 0xC0) == 0x80) --start;
    const Step st = step_at(utf8.substr(0, end), start);
    if (!st.ok || start + st.len != end || !is_white_space(st.value)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Step st = step_at(utf8, i);
    if (st.ok && is_white_space(st.value)) {
      if (i > start) out.push_back(utf8.substr(start, i - start));
      start = i + st.len;
    }
    i += st.len;
  }
  if (utf8.size() > start) out.push_back(utf8.substr(start));
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus_is_space) {
      out += ' ';
      continue;
    }
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit_value(s[i + 1]);
      const int lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  bool ascii = true;
  for (const char ch : utf8) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(utf8);

  // ICU passes ill-formed bytes through; the result must be text.
  std::string repaired;
  if (!is_valid_utf8(utf8)) {
    repaired = lossy_utf8(utf8);
    utf8 = repaired;
  }
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw Error("text too long to lower-case");
  }

  std::string out;
  out.reserve(utf8.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: language-neutral mappings only (no Turkish or
  // Lithuanian rules whatever the process locale is).
  icu::CaseMap::utf8ToLower("", 0,
                            icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) {
    throw Error(std::string("lower-casing failed: ") + u_errorName(status));
  }
  return out;
}

std::string form_encode(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  form_encode_to(out, utf8);
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    form_encode_to(out, key);
    out += '=';
    form_encode_to(out, value);
  }
  return out;
}

std::string percent_encode_segment(std::string_view utf8) {
  // "." and ".." are unreserved yet would move the path as a whole segment.
  if (utf8 == "." || utf8 == "..") {
    return utf8.size() == 1 ? "%2E" : "%2E%2E";
  }
  std::string out;
  out.reserve(utf8.size());
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      append_percent(out, c);
    }
  }
  return out;
}

char32_t decode_utf8(std::string_view utf8, std::size_t& pos) {
  // Outside its contract (end of text, ill-formed bytes) it still moves
  // forward and yields what lossy_utf8 would show, so loops always end.
  if (pos >= utf8.size()) return kReplacement;
  const Step st = step_at(utf8, pos);
  pos += st.len;
  return st.value;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;  // not a scalar value
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tw::text
