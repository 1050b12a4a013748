#pragma once
// CurseForge's pack format: `manifest.json` at the top of the archive and
// the game files in "overrides/"; and the `minecraftinstance.json` its app
// keeps in each instance folder on this PC. Declared once for the export
// that writes a pack, the look at one, the import that lists its downloads
// and the other launchers' instances found on this PC. Files of other
// programs may hold anything, so they are read leniently: a key of the
// wrong type reads as missing; only a file of more values than any real one
// holds is refused (record::TooManyValues).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/meta.hpp"
#include "packs/pack_look.hpp"
#include "record/record.hpp"

namespace tw::formats {

inline constexpr std::string_view kCurseForgeManifest = "manifest.json";
inline constexpr std::string_view kCurseForgeRoot = "overrides/";

// A top-level manifest.json is this kind only when it says it is a pack:
// other archives carry files of that name too.
bool claims_curseforge_pack(std::string_view manifest);

// The export writes every key, in byte order; an import reads the name, the
// game's version, its first loader and how many files the pack lists:
// CurseForge downloads, which the launcher cannot fetch, so only their
// number counts (an entry that is not a record counts too).
struct CurseForgeFile {
  std::optional<std::uint64_t> project_id;
  std::optional<std::uint64_t> file_id;
};
TW_RECORD(CurseForgeFile, TW_OPT_AS("projectID", project_id), TW_OPT_AS("fileID", file_id))

struct CurseForgeLoader {
  std::optional<std::string> id;  // "fabric-0.15.11", "forge-47.2.0", ...
  bool primary = false;           // written only
};
TW_RECORD(CurseForgeLoader, TW_OPT(id), TW_WRITTEN(primary))

struct CurseForgeGame {
  std::vector<CurseForgeLoader> mod_loaders;
  std::optional<std::string> version;
};
TW_RECORD(CurseForgeGame, TW_DEF_AS("modLoaders", mod_loaders), TW_OPT(version))

struct CurseForgeManifest {
  std::string author;  // written only, like the rest of the strings
  std::vector<CurseForgeFile> files;
  std::string manifest_type;
  std::uint32_t manifest_version = 0;
  std::optional<CurseForgeGame> minecraft;
  std::optional<std::string> name;
  std::string overrides;
  std::string version;
};
TW_RECORD(CurseForgeManifest, TW_WRITTEN(author), TW_DEF(files), TW_WRITTEN_AS("manifestType", manifest_type),
          TW_WRITTEN_AS("manifestVersion", manifest_version), TW_OPT(minecraft), TW_OPT(name), TW_WRITTEN(overrides),
          TW_WRITTEN(version))
TW_KEYS_WRITTEN_SORTED(CurseForgeManifest)

// CurseForge's `minecraftinstance.json`, only ever read: the instance's
// name, its game version and its loader ("fabric-0.14.21-1.20.1",
// "forge-47.2.0"; none for the plain game). Files the app wrote until 2018
// spell the loader's keys with a capital ("Name").
struct CurseForgeInstanceLoader {
  std::optional<std::string> name;
  std::optional<std::string> capital_name;

  // "name" when it is non-empty text, else "Name"; none without either.
  std::optional<std::string> loader_name() const;
};
TW_RECORD(CurseForgeInstanceLoader, TW_OPT(name), TW_OPT_AS("Name", capital_name))

struct CurseForgeInstance {
  std::optional<CurseForgeInstanceLoader> base_mod_loader;
  std::optional<std::string> game_version;
  std::optional<std::string> name;
};
TW_RECORD(CurseForgeInstance, TW_OPT_AS("baseModLoader", base_mod_loader), TW_OPT_AS("gameVersion", game_version),
          TW_OPT(name))

// The files in `text`, read leniently: text that is not UTF-8 JSON gives a
// record with nothing in it, as does a document that is not an object; more
// than record::kForeignMaxItems values fail with the sentence of
// record::too_many_values.
CurseForgeManifest read_curseforge_manifest(std::string_view text);
CurseForgeInstance read_curseforge_instance(std::string_view text);

// Pretty, two spaces, keys in byte order: how the export stores it.
std::string write_curseforge_manifest(const CurseForgeManifest& manifest);

// The manifest an export of the instance `meta` carries, as `version`.
CurseForgeManifest curseforge_manifest_of(const instance::InstanceMeta& meta, std::string version);

// Its name, versions and the notes on what will not come across, for the
// look at a pack (`text` is the manifest's when it reads).
PackLook look_at_curseforge_pack(const std::optional<std::string>& text);

}  // namespace tw::formats
