#include "files/page_path.hpp"

#include <algorithm>
#include <string>

namespace tw::files {

bool has_control_char(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

void check_page_path(std::string_view path) {
  if (has_control_char(path)) throw InvalidPath();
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
  tw::files::check_page_path(text);
  out = tw::files::PagePath(std::filesystem::path(std::move(text)));
}
