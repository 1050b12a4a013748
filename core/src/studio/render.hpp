#pragma once
// Turning one style choice into the files the styles pack holds for it: an
// own look starts from the game's textures in an installed game jar (tint,
// "clear", "low" on the pictures it concerns, "small"/"low" on the item
// models' first-person display); a pack source copies the thing's textures
// unchanged out of the cached source pack. Blocking file work; nothing is
// written.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/choices.hpp"
#include "studio/pack_archive.hpp"

namespace tw::studio {

// One file of the styles pack: its path below "assets/minecraft/" and bytes.
struct StyleFile {
  std::string path;
  std::string data;
  bool operator==(const StyleFile&) const = default;
};

// `cache/studio` of the data directory: one zip per source pack, named by
// the SHA-1 of its bytes. Not created here.
std::filesystem::path studio_cache_dir(const std::filesystem::path& data_dir);

inline constexpr std::string_view kNoGameJar =
    "Play any Minecraft version once first: the Studio starts from its textures.";

// `versions/{v}/{v}.jar` when that is a file, else the newest installed game
// jar; throws `kNoGameJar` when there is none.
std::filesystem::path base_textures_jar(const std::filesystem::path& data_dir,
                                        const std::optional<std::string>& version);

// The archives one run renders its slots from, each opened at its first use
// and then shared: the game jar (`base_textures_jar` of `version`) and the
// cached source packs.
class StyleArchives {
 public:
  StyleArchives(std::filesystem::path data_dir, std::optional<std::string> version);
  // Throws `kNoGameJar` or the archive's error ("open {}", "read {}").
  PackArchive& game_jar();
  // The cached pack `file` names; throws the archive's error.
  PackArchive& source_pack(const std::string& file);

 private:
  std::filesystem::path data_dir_;
  std::optional<std::string> version_;
  std::optional<PackArchive> game_jar_;
  std::map<std::string, PackArchive> packs_;
};

// The slot's files for `source`: the textures in table order, each followed
// by its ".mcmeta" when the archive has one, then (own looks with "small" or
// "low") the rewritten item models. Missing textures and models are left
// out. Throws the slot's, the colour's, the archive's ("open {}", "read {}"),
// the decoder's or the JSON reader's error.
std::vector<StyleFile> render_style_textures(StyleArchives& archives, std::string_view slot, const Source& source);
// The same from archives of its own.
std::vector<StyleFile> render_style_textures(const std::filesystem::path& data_dir, std::string_view slot,
                                             const Source& source, const std::optional<std::string>& version);

// An item model with the first-person display made smaller ("small": scale
// times 0.7) and lower ("low": height minus 3), written back pretty with its
// keys in byte order.
std::string restyle_item_model(std::string_view model_json, bool small, bool low);

}  // namespace tw::studio
