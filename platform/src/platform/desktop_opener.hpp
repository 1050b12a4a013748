#pragma once
// The desktop's own handler for folders, files and addresses: GIO's default
// applications, never a shell. It starts the handler and does not wait.

#include <string>

#include "platform/opener.hpp"

namespace tw::platform {

// `target` is an absolute path or an address with a scheme ("https://…",
// "spotify:…"). Throws tw::Error with the desktop's reason when no handler
// takes it.
void open_with_desktop(const std::string& target);

// The process-wide opener backed by the desktop's handler.
class DesktopOpener final : public Opener {
 public:
  void open_url(const std::string& url) override { open_with_desktop(url); }
};

}  // namespace tw::platform
