#pragma once
// The instances of other launchers on this PC (Modrinth App, Prism,
// CurseForge, Lunar, Feather and the official game folder), each described
// as an import source. Only reads.
//
// Where they live: `APPDATA` and `USERPROFILE` name the roaming data and home
// folders when set (set but empty, their sources are skipped). When `APPDATA`
// is unset the data home is used (`$XDG_DATA_HOME`, else `~/.local/share`)
// and the official game folder is `~/.minecraft`; when `USERPROFILE` is unset
// the home folder is used.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/records.hpp"

namespace tw::importers {

// The official launcher's game folder; not tested for existence.
std::optional<std::filesystem::path> official_minecraft_dir();

// Every source found, in the order Modrinth App, Prism, CurseForge, Lunar,
// Feather, the official folder; within one source in listing order. Never
// fails; the same folder may appear more than once.
std::vector<ImportInspection> find_other_launchers();

struct LunarDirs {
  std::filesystem::path mods;  // where its mods are
  std::filesystem::path game;  // its game folder (may be the official one)
  std::optional<std::string> minecraft;  // from a "fabric-<version>" mods folder
  bool operator==(const LunarDirs&) const = default;
};
LunarDirs lunar_profile_dirs(const std::filesystem::path& profile);

// "1.20.1" of "1.20.1-fabric", "1.8.9 PvP"; none for "fabric-1.20.1", "21".
std::optional<std::string> version_from_name(std::string_view name);

}  // namespace tw::importers
