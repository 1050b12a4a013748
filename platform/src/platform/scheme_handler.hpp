#pragma once
// Whether the desktop has a program registered for a URL scheme (its
// default handler for `x-scheme-handler/<scheme>`). Tests put in their own
// answer, as they do the opener.

#include <functional>
#include <string>

namespace tw::platform {

bool has_scheme_handler(const std::string& scheme);

using SchemeHandlerQuery = std::function<bool(const std::string& scheme)>;
// Replaces the desktop's answer; an empty query puts it back.
void set_scheme_handler_query(SchemeHandlerQuery query);

}  // namespace tw::platform
