#pragma once
// What the launcher last did to each player's skin during this run, so a
// running game can follow it: filled by the page's skin commands and by the
// in-game link, read by the in-game link. In memory only, one entry per
// player, replaced and never removed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/guarded.hpp"

namespace tw::skins {

struct SkinChange {
  std::optional<std::filesystem::path> file;  // the library image now in use
  std::optional<std::string> variant;         // as the change named it
  std::uint64_t at_ms = 0;                    // when it was recorded ("rev" to the game)
  bool reset = false;                         // back to the default skin
};

// Player key (uuid without "-", ASCII lower case) to that player's change.
using SkinChanges = Guarded<std::map<std::string, SkinChange>>;

std::string skin_change_key(std::string_view uuid);

// Notes a change. A reset forgets the file; a change without a file keeps
// the file of the player's earlier note; the variant is never carried over.
void record_skin_change(SkinChanges& changes, std::string_view uuid, std::optional<std::filesystem::path> file,
                        std::optional<std::string> variant, bool reset, const Clock& clock = system_clock());

// A copy of the player's note, if there is one.
std::optional<SkinChange> skin_change_of(const SkinChanges& changes, std::string_view uuid);

}  // namespace tw::skins
