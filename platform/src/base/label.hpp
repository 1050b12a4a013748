#pragma once
// The one rule for a label or name the user typed (a skin's name, an
// instance's display name), as the launcher keeps and shows it.

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::text {

// The bytes as text (lossily), their control characters (U+0000..U+001F,
// U+007F..U+009F) dropped, White_Space trimmed at the ends, then cut to
// `max_chars` characters: no NUL or line break reaches a record, a
// line-based file or a list that shows it.
std::string label_text(std::string_view bytes, std::size_t max_chars);

}  // namespace tw::text
