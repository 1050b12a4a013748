#pragma once
// Semantic versions as the update feed writes them ("1.2.0",
// "1.2.0-beta.2", "1.2.0+build.5", optionally after leading "v"s), with
// their order: major, minor and patch as numbers, then the pre-release
// (a version without one is above any with one; identifiers compared in
// turn, numbers by value and below words, words in ASCII order, a shorter
// list below a longer one it begins), then the build metadata the same way,
// none below any.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;

  // None unless `text` is a semantic version: numbers without leading zeros,
  // identifiers of ASCII letters, digits and "-", numeric pre-release
  // identifiers without leading zeros.
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;

  bool operator==(const SemVer&) const = default;
};

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);

}  // namespace tw::update
