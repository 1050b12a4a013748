/*
 * Judges a file by its name alone, first by one exact match and then by a substring search over a
 * fixed word list.
 */
#include "files/login_names.hpp"

#include <array>
#include <string>

#include "base/text.hpp"

namespace tw::files {

bool looks_like_login_data(std::string_view file_name) {
  const std::string lower = text::to_lower(file_name);
  if (lower == "online.json") return true;
  static constexpr std::array<std::string_view, 6> kWords = {
      "account", "token", "session", "credential", "secret", "password"};
  // A hit anywhere counts, so "MyTokens.txt" matches and so does "secretary.png".
  for (std::string_view word : kWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tw::files
