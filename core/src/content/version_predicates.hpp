#pragma once
// The version rules of `fabric.mod.json`: reading a mod's version text into
// numbers, ordering two of them, and matching one against the requirement
// strings of a `depends` or `breaks` entry. Forgiving by design: any text is
// accepted and what is not a number reads as 0. Pre-release text orders as
// in semantic versioning, as the mod loader orders it; otherwise not semantic
// versioning (wildcard pieces compare as text, '~' fixes the second part),
// and not the game-version expressions of `game_versions.hpp`.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::content {

struct ParsedVersion {
  std::vector<std::uint64_t> parts;  // never empty
  bool prerelease = false;           // a '-' before any build metadata
  std::string prerelease_text;       // after that '-', up to any '+'

  bool operator==(const ParsedVersion&) const = default;
};

// Build metadata after the first '+' is dropped; a '-' marks a pre-release
// and ends the numbers; the rest splits at '.' (empty pieces count), each
// piece trimmed and read as a decimal u64, 0 when it is not one.
ParsedVersion parse_version(std::string_view text);

// Part by part (a missing part is 0); on equal parts a pre-release is less
// than a release, and two pre-releases compare their '.'-separated
// identifiers: digits-only ones by number and below any other, others by
// bytes, and fewer identifiers first when all before are equal
// (0.6.0-beta.2 < 0.6.0-beta.10 < 0.6.0).
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// True when any one string of `requirements` is met, a string being met when
// all of its white-space separated terms are (">=1.2", "<2", "^1.2", "~1.2",
// "1.20.x", "=1.0", "*"). An empty list is never met; an empty string always.
bool version_predicates_match(std::string_view version, const std::vector<std::string>& requirements);

}  // namespace tw::content
