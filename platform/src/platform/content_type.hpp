#pragma once
// The MIME type the desktop's shared MIME database gives a file, judged
// from its name and its first bytes, for pictures that arrive without one.

#include <string>
#include <string_view>

namespace tw::platform {

// Empty when the database knows nothing better than plain bytes.
std::string guess_mime_type(const std::string& file_name, std::string_view head);

}  // namespace tw::platform
