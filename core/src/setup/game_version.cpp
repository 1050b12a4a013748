/*
 * Chooses the versions to offer in two passes: one finds the release time of "1.21", the other
 * filters by it.
 */
#include "setup/game_version.hpp"

#include <string_view>

namespace tw::setup {

std::vector<GameVersion> offered_versions(const version::Manifest& manifest) {
  // Empty sorts before every text, so without a match no release is dropped.
  std::string_view bound;
  for (const auto& entry : manifest.versions) {
    if (entry.id == "1.21") {
      bound = entry.release_time;
      break;
    }
  }
  std::vector<GameVersion> out;
  for (const auto& entry : manifest.versions)
    if (entry.type == "release" && std::string_view(entry.release_time) >= bound)
      out.push_back({entry.id, entry.release_time});
  return out;
}

}  // namespace tw::setup
