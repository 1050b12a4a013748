#pragma once
// A Lunar Client pack (.lcpack, or a zip): `metadata.json` at the top of the
// archive naming the game version and the loaders, and the profile's files
// in "overrides/". Lunar's own mods and settings stay in Lunar; the look at
// a pack says so, and says which of its mods will not come across. Only
// read: the launcher exports no Lunar pack.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packs/pack_look.hpp"

namespace tw::formats {

inline constexpr std::string_view kLunarManifest = "metadata.json";
inline constexpr std::string_view kLunarRoot = "overrides/";

// A top-level metadata.json is this kind only when it names a game
// version: the launcher's own pack may carry one too.
bool claims_lunar_pack(std::string_view metadata);

// The name, the game version and the notes, for the look at a pack.
// `metadata` is the manifest's text when it reads; `names` the archive's
// entries, which tell the switched-off mods and Lunar's unpacked libraries.
PackLook look_at_lunar_pack(const std::optional<std::string>& metadata, const std::vector<std::string>& names);

}  // namespace tw::formats
