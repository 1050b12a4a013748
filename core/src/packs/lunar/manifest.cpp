/*
 * Recognises a Lunar pack by its metadata text and describes it for the look. Name, game version
 * and loaders come from the JSON, while the counts of switched-off mods and unpacked libraries
 * come from the archive's entry names alone. The notes about the entries therefore appear even
 * when the metadata is missing or unreadable.
 */
#include "packs/lunar/manifest.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "record/json_value.hpp"

namespace tw::formats {

namespace {

using nlohmann::json;

// Matches at any depth below the prefix and with exact case. The two suffixes used below exclude
// each other, so a switched-off jar in mods/dependencies counts as switched off and not as a
// library.
std::uint64_t count_names(const std::vector<std::string>& names, std::string_view prefix, std::string_view suffix) {
  return static_cast<std::uint64_t>(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
    return n.starts_with(prefix) && n.ends_with(suffix);
  }));
}

}  // namespace

// The quotes are part of the search, so a longer key that merely contains the word does not match.
bool claims_lunar_pack(std::string_view metadata) { return metadata.find("\"gameVersion\"") != std::string_view::npos; }

PackLook look_at_lunar_pack(const std::optional<std::string>& metadata, const std::vector<std::string>& names) {
  PackLook look;
  std::optional<json> doc;
  if (metadata) doc = record::parse_foreign_json(*metadata, kLunarManifest);
  // Stays false when the metadata is missing, is not an object or has no loaders array, and the
  // note on skipped mods is then given.
  bool fabric = false;
  if (doc && doc->is_object()) {
    look.name = record::text_member(*doc, "name");
    look.minecraft = record::text_member(*doc, "gameVersion");
    if (const json* loaders = record::member(*doc, "loaders"); loaders && loaders->is_array()) {
      // The type is tested first because get_ref throws on a value that is not a string.
      fabric = std::any_of(loaders->begin(), loaders->end(),
                           [](const json& l) { return l.is_string() && l.get_ref<const std::string&>() == "fabric"; });
    }
  }
  if (!fabric)
    look.notes.emplace_back(
        "This Lunar profile does not use Fabric, so its mods are skipped. Packs and shaders still come across.");
  if (auto off = count_names(names, "overrides/mods/", ".jar.disabled"); off > 0)
    look.notes.push_back(
        fmt::format("{} of its mods are switched off in Lunar; they come across switched off.", off));
  if (auto libs = count_names(names, "overrides/mods/dependencies/", ".jar"); libs > 0)
    look.notes.push_back(fmt::format("{} library files Lunar unpacked from inside its mods (mods/dependencies) are "
                                     "left out: Fabric loads them from the mods themselves.",
                                     libs));
  look.notes.emplace_back(
      "Lunar's built-in mods and Lunar's own settings stay in Lunar. Worlds and options.txt are in your .minecraft "
      "folder: bring them with From other launchers.");
  return look;
}

}  // namespace tw::formats
