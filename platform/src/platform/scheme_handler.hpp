#pragma once
// Whether the desktop has a program registered for a URL scheme (its
// default handler for `x-scheme-handler/<scheme>`).

#include <string>

namespace tw::platform {

bool has_scheme_handler(const std::string& scheme);

}  // namespace tw::platform
