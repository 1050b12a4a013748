#pragma once
// What the import of a CurseForge pack lists for the player (the pack's
// object is in pack.cpp beside it): its files are CurseForge downloads,
// which the launcher cannot fetch, named from the pack's modlist.html.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::packs {

// Where the reason of a CurseForge download the player must add points.
inline constexpr std::string_view kCurseForgeSite = "https://www.curseforge.com/minecraft";

// The link texts of `folder`/modlist.html in document order, or "CurseForge
// mod 1" .. "CurseForge mod {count}" when it names none.
std::vector<std::string> read_modlist_html(const std::filesystem::path& folder, std::uint64_t count);

}  // namespace tw::packs
