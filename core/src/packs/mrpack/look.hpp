#pragma once
// The look at a Modrinth pack before it becomes an instance: what makes an
// archive one (its index at the top, whatever the file is named), where its
// game files sit, and what its index says of it. The index is read
// leniently here, as a pack may be damaged or made by hand; the install
// reads it strictly.

#include <optional>
#include <string>
#include <string_view>

#include "packs/pack_look.hpp"

namespace tw::mrpack {

// The index's name: its presence at the top makes a pack this kind.
inline constexpr std::string_view kIndexName = "modrinth.index.json";
// The folder of the pack's own game files.
inline constexpr std::string_view kOverrides = "overrides/";

// The name, the game and Fabric Loader versions and the mods the index
// lists, and a note when the pack is not for Fabric (also when `index`, the
// index's text, did not read). Fails only for an index of more values than
// any real pack holds (record::too_many_values).
formats::PackLook look_at_index(const std::optional<std::string>& index);

}  // namespace tw::mrpack
