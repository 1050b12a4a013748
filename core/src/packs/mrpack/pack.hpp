#pragma once
// What the import of a Modrinth pack answers (the pack's object is in
// pack.cpp beside it): such a pack becomes an instance through its object's
// creation (setup/create), which installs the mods its index lists.

#include <string_view>

namespace tw::packs {

inline constexpr std::string_view kModrinthPackRefusal =
    "This is a Modrinth pack: add it through New instance > Import from file, which downloads the mods it lists.";

}  // namespace tw::packs
