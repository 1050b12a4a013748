/*
 * Checks path text that comes from outside and brings it to one spelling, working on the
 * characters alone without asking the disk. A command's argument enters through the codec at the
 * end, which decodes a string, has it respelled and only then builds the path, so a refusal throws
 * before `out` is assigned. The respelling itself reports refusal as an empty optional, and its
 * caller turns that into the exception.
 */
#include "files/page_path.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "files/plain_path.hpp"

namespace tw::files {

bool has_ascii_control_char(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool has_control_char(std::string_view text) noexcept {
  if (has_ascii_control_char(text)) return true;
  // Writing the bound as `i + 1 < size()` keeps empty text from wrapping below zero. The lead byte
  // C2 alone proves nothing: C2 85 is refused, while C2 A0 passes.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (static_cast<unsigned char>(text[i]) == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
  }
  return false;
}

void check_page_path(std::string_view path) {
  if (has_control_char(path)) throw InvalidPath();
}

namespace {

// The plain spelling, or nothing for a path that is refused.
std::optional<std::string> plain_spelling(std::string_view path) {
  if (has_control_char(path) || !path.starts_with('/')) return std::nullopt;
  std::string plain;
  plain.reserve(path.size());
  std::size_t at = 0;
  while (at < path.size()) {
    // The last step has no slash after it, so `find` gives npos and the minimum makes it end at
    // the text's end. "/a//b/./" splits into "", "a", "", "b" and ".", which leaves "/a/b".
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view step = path.substr(at, slash - at);
    at = slash + 1;
    if (step.empty() || step == ".") continue;
    // Folded away, "a/.." would name the folder of a's text; the system
    // takes ".." from wherever a link at a leads.
    if (step == "..") return std::nullopt;
    plain += '/';
    plain += step;
  }
  // Reached with nothing kept for inputs such as "/" or "//./".
  if (plain.empty()) plain.push_back('/');
  return plain;
}

}  // namespace

std::string plain_page_path(std::string_view path) {
  std::optional<std::string> plain = plain_spelling(path);
  if (!plain) throw InvalidPath();
  return std::move(*plain);
}

bool is_plain_page_path(std::string_view path) noexcept {
  return is_plain_absolute(path) && !has_control_char(path);
}

std::vector<std::string> texts_of(const std::vector<PagePath>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const PagePath& p : paths) out.push_back(p.native());
  return out;
}

}  // namespace tw::files

void tw::record::Codec<tw::files::PagePath>::read(Parser& p, tw::files::PagePath& out) {
  std::string text;
  decode(p, text);
  out = tw::files::PagePath(std::filesystem::path(tw::files::plain_page_path(text)));
}
