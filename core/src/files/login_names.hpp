#pragma once
// The one test for file names that look like sign-in data. Import, export
// and the settings transfer all use it, so that tokens an in-game client or
// another launcher keeps beside the game never leave the folder they are in.

#include <string_view>

namespace tw::files {

// True for "online.json" (the in-game client's online-service tokens) and
// for any name holding "account", "token", "session", "credential", "secret"
// or "password", compared after full Unicode lower-casing. Never fails.
bool looks_like_login_data(std::string_view file_name);

}  // namespace tw::files
