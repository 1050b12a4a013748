#pragma once
// The one test of whether a path's text is the plain absolute spelling of a
// file or folder, which the sweep's keys and the page's path lists share.

#include <string_view>

namespace tw::files {

// Begins with "/" and has no empty, "." or ".." step (so no "//" and no "/"
// at the end, "/" itself included): the file or folder such a path names is
// the one its text says, step by step, and it has a name.
bool is_plain_absolute(std::string_view path) noexcept;

}  // namespace tw::files
