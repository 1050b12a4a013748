#include "base/label.hpp"

#include "base/text.hpp"

namespace tw::text {

std::string label_text(std::string_view bytes, std::size_t max_chars) {
  const std::string text = without_control_chars(is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes));
  return std::string(cut_chars(trim(text), max_chars));
}

}  // namespace tw::text
