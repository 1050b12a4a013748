#pragma once
// What a game folder on this PC holds (mods, packs, worlds, settings) and
// which game and Fabric Loader versions its logs say it last ran. Only
// reads: whatever cannot be read counts as missing or empty.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "importers/records.hpp"

namespace tw::importers {

struct LogVersions {
  std::string minecraft;
  std::optional<std::string> loader;
  bool operator==(const LogVersions&) const = default;
};

// Fills every field from `folder`; the labels, versions and notes are the
// caller's, and so is `mods` when given (for a launcher that keeps its mods
// elsewhere than `folder`/mods, which is then not counted). Never fails.
ImportInspection scan_game_folder(std::string launcher, std::string name, const std::filesystem::path& folder,
                                  std::optional<std::string> minecraft, std::optional<std::string> loader,
                                  std::vector<std::string> notes, std::optional<std::uint64_t> mods = std::nullopt);

// Entries directly in `folder` named "*.jar" or "*.jar.disabled", of any kind.
std::uint64_t count_mod_jars(const std::filesystem::path& folder);

// Entries directly in `folder` named "*.jar", of any kind: the switched-on
// jars of a folder that is itself a mods folder.
std::uint64_t count_switched_on_jars(const std::filesystem::path& folder);

// The first "Loading Minecraft " line within the first 200 lines of
// logs/latest.log, fabricloader.log or logs/debug.log, in that order.
std::optional<LogVersions> detect_versions_from_logs(const std::filesystem::path& folder);

// The folder the player picked. Errors: "Pick a folder." and "No mods, packs,
// worlds or options.txt in this folder. Pick the launcher's game folder (the
// one with mods and saves inside).".
ImportInspection inspect_game_folder(const std::string& path);

}  // namespace tw::importers
