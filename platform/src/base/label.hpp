#pragma once
// The one rule for a label or name the user typed (a skin's name, an
// instance's display name), as the launcher keeps and shows it; how a name
// from outside shows in a refusal; and a name's spelling as a disk that
// ignores case may hold it.

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::text {

// A bidirectional formatting character (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069): unseen itself, it reorders the text
// around it, so a name holding one can show as another name.
constexpr bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The bytes as text (lossily), their control characters (U+0000..U+001F,
// U+007F..U+009F) and bidi controls (is_bidi_control) dropped, White_Space
// trimmed at the ends, then cut to `max_chars` characters: no NUL or line
// break reaches a record, a line-based file or a list that shows it, and no
// label shows as another.
std::string label_text(std::string_view bytes, std::size_t max_chars);

// Whether the bytes, read as UTF-8 (an invalid part skipped), hold a C1
// control (U+0080..U+009F) or a bidi control: ordinary UTF-8 in a name
// another program gave its file, never in one the launcher takes as typed.
bool has_c1_or_bidi_control(std::string_view bytes);

// A name or id from outside as a refusal's text shows it: lossy UTF-8 with
// each control character and bidi control written as an escape ("\x1b"
// below U+0080, "\u0085" and "\u202e" above), so the sentence shows what
// was sent and none of it acts on a terminal or reorders the line.
std::string escape_controls(std::string_view bytes);

// A name as a disk that ignores case or Unicode form may hold it: NFKC
// case-folded, so "Tarnwick.JSON" is "tarnwick.json" and "café" composed is
// "café" decomposed. Bytes that are not UTF-8 are only ASCII-folded.
std::string loose_spelling(std::string_view bytes);

}  // namespace tw::text
