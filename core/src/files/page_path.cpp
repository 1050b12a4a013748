#include "files/page_path.hpp"

#include <algorithm>

#include "base/error.hpp"

namespace tw::files {

bool has_control_char(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

void check_page_path(std::string_view path) {
  if (has_control_char(path)) throw Error("invalid path");
}

}  // namespace tw::files
