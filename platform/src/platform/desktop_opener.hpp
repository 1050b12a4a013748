#pragma once
// The desktop's own handler for folders, files and addresses: GIO's default
// applications, never a shell. It starts the handler and does not wait.

#include <string>

namespace tw::platform {

// `target` is an absolute path or an address with a scheme ("https://…",
// "spotify:…"). Throws tw::Error with the desktop's reason when no handler
// takes it.
void open_with_desktop(const std::string& target);

}  // namespace tw::platform
