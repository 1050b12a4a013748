/*
 * Turns the text of a pack's index into a PackLook; a missing text and an unreadable one both
 * leave its fields unset and so get the same note.
 */
#include "packs/mrpack/look.hpp"

#include "packs/mrpack/index.hpp"

namespace tw::mrpack {

formats::PackLook look_at_index(const std::optional<std::string>& text) {
  formats::PackLook look;
  if (text) {
    const Index index = read_index_leniently(*text);
    look.name = index.name;
    auto dependency = [&](const char* key, std::optional<std::string>& field) {
      if (const auto it = index.dependencies.find(key); it != index.dependencies.end()) field = it->second;
    };
    dependency("minecraft", look.minecraft);
    dependency("fabric-loader", look.loader);
    // Counts by path alone, so a file marked "unsupported" on the client is counted too.
    for (const auto& file : index.files)
      if (file.path.starts_with("mods/")) ++look.listed_mods;
  }
  if (!look.loader) look.notes.emplace_back("This modpack is not for Fabric; its mods will not run here.");
  return look;
}

}  // namespace tw::mrpack
