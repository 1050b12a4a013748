/*
 * Keeps the latest skin change of each player in a guarded table. Writer and reader both pass the
 * uuid through skin_change_key, so spellings with and without dashes or in another case meet in
 * one entry.
 */
#include "skins/changes.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tw::skins {

// For example, "AB-12" and "ab12" both give "ab12".
std::string skin_change_key(std::string_view uuid) {
  std::string key;
  key.reserve(uuid.size());
  for (char c : uuid) {
    if (c != '-') key += text::ascii_lower(c);
  }
  return key;
}

void record_skin_change(SkinChanges& changes, std::string_view uuid, std::optional<std::filesystem::path> file,
                        std::optional<std::string> variant, bool reset, const Clock& clock) {
  const std::string key = skin_change_key(uuid);
  // A clock before 1970 reads as 0; cast directly, a negative value would wrap to a huge one.
  const auto at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(clock.unix_ms(), 0));
  changes.with([&](std::map<std::string, SkinChange>& table) {
    SkinChange& entry = table[key];
    // Has to be worked out before the assignment below overwrites the old file. For a new player,
    // `table[key]` has just made an empty entry, so none is carried over.
    std::optional<std::filesystem::path> kept = reset ? std::nullopt : (file ? std::move(file) : entry.file);
    entry = SkinChange{std::move(kept), std::move(variant), at_ms, reset};
  });
}

std::optional<SkinChange> skin_change_of(const SkinChanges& changes, std::string_view uuid) {
  const std::string key = skin_change_key(uuid);
  return changes.with([&](const std::map<std::string, SkinChange>& table) -> std::optional<SkinChange> {
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace tw::skins
