/*
 * Decodes a project id from outside and refuses one that breaks the character and length rule, so
 * `out` is assigned only after the check has passed.
 */
#include "modrinth/ids.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/label.hpp"
#include "base/text.hpp"
#include "files/page_path.hpp"

namespace tw::modrinth {

namespace {

bool id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

bool is_project_id(std::string_view id) noexcept {
  if (id.size() > kMaxProjectIdBytes || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(), id_char);
}

}  // namespace tw::modrinth

void tw::record::Codec<tw::modrinth::ProjectId>::read(Parser& p, tw::modrinth::ProjectId& out) {
  std::string id;
  decode(p, id);
  if (!tw::modrinth::is_project_id(id)) {
    // Invalid bytes are replaced first so the cut counts whole characters; escaping comes last, so
    // no escape is cut in half and the ellipsis depends on the unescaped length.
    const std::string shown = tw::text::lossy_utf8(id);
    const std::string_view cut = tw::text::cut_chars(shown, 64);
    throw tw::files::RefusedText(
        fmt::format("bad project id: {}{}", tw::text::escape_controls(cut), cut.size() < shown.size() ? "…" : ""));
  }
  out = tw::modrinth::ProjectId(std::move(id));
}
