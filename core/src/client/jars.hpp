#pragma once
// The in-game client mod jars that ship with the launcher, one per supported
// game version, and the choice of the jar for a game version.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::client {

struct ClientJar {
  std::string version;
  std::filesystem::path path;
  bool operator==(const ClientJar&) const = default;
};

// The jars in `folder`, sorted by version (byte order), then path; never fails.
std::vector<ClientJar> list_client_jars(const std::filesystem::path& folder);

// The jar serving `game_version`, after the alias table; none when missing.
std::optional<std::filesystem::path> bundled_client_jar(const std::vector<ClientJar>& jars,
                                                        std::string_view game_version);

// The game versions the shipped jars support, for the page.
std::vector<std::string> supported_client_versions(const std::vector<ClientJar>& jars);

}  // namespace tw::client
