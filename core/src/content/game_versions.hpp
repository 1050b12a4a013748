#pragma once
// Whether a game version satisfies the Minecraft versions a mod names, as one
// short expression ("1.20.x", ">=1.20.5 <1.21", "1.19.4 or 1.20.1"). A
// matcher of its own, separate from the mod version rules of
// `version_predicates.hpp`: pieces are u32, and operators are told by their
// byte length. Never fails.

#include <string_view>

namespace tw::content {

// Alternatives split at " or ", each a list of white-space separated terms
// that must all hold; a term without a digit is ignored; an empty or "*"
// expression accepts everything. `game_version` is taken exactly as given.
bool version_matches(std::string_view expression, std::string_view game_version);

}  // namespace tw::content
