#pragma once
// The desktop's own handler for folders, files and addresses: GIO's default
// applications and the file manager's D-Bus service, never a shell. It
// starts the handler and does not wait for it.

#include <filesystem>
#include <string>

#include "platform/opener.hpp"

namespace tw::platform {

// `target` is an absolute path or an address with a scheme ("https://…",
// "spotify:…"). Throws tw::Error with the desktop's reason when no handler
// takes it.
void open_with_desktop(const std::string& target);

// How long the file manager may take to answer a request to show a file.
inline constexpr int kRevealLimitMs = 1500;

// Shows `item` selected in the file manager through the session bus's
// `org.freedesktop.FileManager1.ShowItems`; when no file manager answers
// within `kRevealLimitMs` (or there is no session bus), opens the folder
// that holds `item` instead. `item` must be absolute ("{path} is not an
// absolute path") and exist ("reveal {path}" over the system's message).
void reveal_with_desktop(const std::filesystem::path& item);

// The process-wide opener backed by the desktop's handler.
class DesktopOpener final : public Opener {
 public:
  void open_url(const std::string& url) override { open_with_desktop(url); }
  void reveal(const std::filesystem::path& item) override { reveal_with_desktop(item); }
};

}  // namespace tw::platform
