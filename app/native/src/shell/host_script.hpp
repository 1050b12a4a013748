#pragma once
// The script that gives the page its host object `window.__TW_HOST__`
// (invoke, listen, fileUrl, dialog, platform), served as "/__host.js" before
// the page's own module. One variant talks to the window's message handler,
// the other to the browser transport's HTTP endpoints.

#include <string>
#include <string_view>

namespace tw::shell {

inline constexpr std::string_view host_script_path = "/__host.js";

// Internal calls of the host object that the native side answers itself and
// never hands to the command dispatcher.
inline constexpr std::string_view host_dialog_command = "__host.dialog";
inline constexpr std::string_view host_window_command = "__host.window";
// The browser transport's Quit: with no window to close, the serving ends.
inline constexpr std::string_view host_quit_command = "__host.quit";

// The browser transport's answer to a refused command carries the kind of
// its failure, when the page words it, in this header (percent-encoded
// JSON); the window passes it to `_reply` after the text.
inline constexpr std::string_view failure_header = "X-Tw-Failure";

std::string_view window_host_script();
std::string_view browser_host_script();
// The browser variant with its own `dialog(kind, options)` and `extras`
// (spread into the host object) in place of the cancelled dialog and no
// extras: `answers` is script text that declares both as consts.
std::string browser_host_script_with(std::string_view answers);

}  // namespace tw::shell
