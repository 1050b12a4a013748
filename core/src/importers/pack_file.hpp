#pragma once
// What a pack file holds before it is imported: its kind (Modrinth, Lunar,
// Tarnwick, CurseForge, a zipped Prism instance or a zipped game folder),
// the folder inside it that plays the game folder, its versions, counts,
// worlds and notes. Each kind's object (packs/pack_format) says what makes
// an archive its kind and reads its own manifest; here are the archive
// steps they share. Manifests that cannot be read never fail an inspection;
// they only leave fields empty. One larger than any real manifest (in bytes
// or in values) is refused with a sentence that names it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/zip_reader.hpp"
#include "importers/records.hpp"
#include "packs/pack_kind.hpp"

namespace tw::packs {
class PackArchive;
}  // namespace tw::packs

namespace tw::importers {

// The entry names in central-directory order, folder entries included, each
// with every "\" read as "/".
std::vector<std::string> zip_entry_names(const files::ZipReader& archive);

// The manifest `name` as one JSON value (strict, depth capped), or none when
// it is not JSON. Refused with record::too_many_values beyond the values
// any real manifest holds.
std::optional<nlohmann::json> parse_json_text(std::string_view text, std::string_view name);

// Names directly in root + folder + "/" (not deeper, not the folder entry)
// whose remainder passes `test`.
std::uint64_t count_folder_entries(const std::vector<std::string>& names, std::string_view root, std::string_view folder,
                                   const std::function<bool(std::string_view)>& test);

// World folders of root + "saves/" that hold a `level.dat`, in list order.
std::vector<std::string> pack_world_names(const std::vector<std::string>& names, std::string_view root);

// What a pack file is, and where its game files sit in it.
struct PackLayout {
  formats::PackKind kind = formats::PackKind::zip;
  std::string root;  // "" or a folder inside the archive ending in "/"
};
// Told by the entries alone, never by the file's name. Never fails: a
// manifest that cannot be read only rules its kind out.
PackLayout pack_layout(const files::ZipReader& archive, const std::vector<std::string>& names);

// Inspects the opened pack `archive` of the file at `pack_path`, reading
// each manifest it needs once; errors as open_pack_file's past the opening.
ImportInspection inspect_pack_archive(const packs::PackArchive& archive, const std::filesystem::path& pack_path);

// Inspects the pack file at `pack_path`. Errors: "open the file" over the
// system's, "This is not a pack file (.mrpack, .zip or .tarnwickpack)" over
// the ZIP reader's, "Nothing to import in this zip: no mods, packs, worlds
// or options.txt." for a game folder without content, and the sentence of a
// manifest refused for its size.
ImportInspection open_pack_file(const std::filesystem::path& pack_path);

}  // namespace tw::importers
