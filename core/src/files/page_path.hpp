#pragma once
// Paths and folder texts that come from the page or the in-game link. A NUL
// ends the path in every system call ("x\0/../y" would name x while its
// text says otherwise), and no other control character belongs in a path a
// user picked, so such texts are refused before any file is touched.

#include <string_view>

namespace tw::files {

// Holds NUL or another control byte (below 0x20, or 0x7F).
bool has_control_char(std::string_view text) noexcept;

// Throws "invalid path" when `path` holds a control character.
void check_page_path(std::string_view path);

}  // namespace tw::files
