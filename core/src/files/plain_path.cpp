/*
 * Walks the text once, step by step, without allocating or reading the disk, and stops at the
 * first step that breaks the rule.
 */
#include "files/plain_path.hpp"

namespace tw::files {

bool is_plain_absolute(std::string_view path) noexcept {
  if (path.size() < 2 || path.front() != '/') return false;
  std::string_view rest = path.substr(1);
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view step = rest.substr(0, slash);
    if (step.empty() || step == "." || step == "..") return false;
    // Tested after the step itself, so the empty step behind a final '/' is still seen: "/a/" is
    // refused.
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace tw::files
