#pragma once
// The small manifests that travel with a pack's game files: the launcher's
// own `tarnwick-pack.json`, the `mmc-pack.json` and `instance.cfg` of a
// MultiMC or Prism instance, and CurseForge's `manifest.json` (with the
// `minecraftinstance.json` its app keeps in each instance folder). Each is
// declared once here and serves both the export that writes it and the
// imports that read it. Files of other programs (and packs made by hand) may
// hold anything, so they are read leniently: a key of the wrong type reads
// as missing, never as an error. Only a file of more values than any real
// one holds is refused (record::TooManyValues, with a sentence naming the
// file). Not for the Modrinth index, which is declared with the rest of its
// format (mrpack).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace tw::formats {

// `tarnwick-pack.json`. The export writes every key; a reader takes each
// one only when it holds the declared type (so "missing" stays apart from
// any value, which decides whether an import keeps its own setting).
struct TarnwickPack {
  std::optional<std::string> fabric_loader;
  std::uint32_t format = 1;
  std::optional<std::string> graphics_preset;  // written as null when none
  std::uint32_t memory_mb = 0;
  std::optional<std::string> minecraft;
  std::optional<std::string> name;
  std::optional<bool> tarnwick_client;
  std::optional<std::string> version;
  std::optional<std::string> window_mode;
};
TW_RECORD(TarnwickPack, TW_OPT(fabric_loader), TW_DEF(format, 1u), TW_OPT(graphics_preset), TW_DEF(memory_mb),
          TW_OPT(minecraft), TW_OPT(name), TW_OPT(tarnwick_client), TW_OPT(version), TW_OPT(window_mode))

// One component of an `mmc-pack.json`: the game, a loader, a library.
struct MmcComponent {
  std::optional<bool> important;  // written only for the game itself
  std::optional<std::string> uid;
  std::optional<std::string> version;
};
TW_RECORD(MmcComponent, TW_OPT_OMIT(important), TW_OPT(uid), TW_OPT(version))

struct MmcPack {
  std::vector<MmcComponent> components;
  std::uint32_t format_version = 1;
};
TW_RECORD(MmcPack, TW_DEF(components), TW_DEF_AS("formatVersion", format_version, 1u))

// The manifest in `text`, read leniently. Text that is not UTF-8 JSON gives
// a record with nothing in it, as does a document that is not an object;
// more than record::kForeignMaxItems values fail with the sentence of
// record::too_many_values.
TarnwickPack read_tarnwick_pack(std::string_view text);
MmcPack read_mmc_pack(std::string_view text);

// Pretty, two spaces, keys in byte order: how the export stores them.
std::string write_tarnwick_pack(const TarnwickPack& pack);
std::string write_mmc_pack(const MmcPack& pack);

// CurseForge's `manifest.json`. The export writes every key, in byte order;
// an import reads the name, the game's version, its first loader and how
// many files the pack lists: CurseForge downloads, which the launcher cannot
// fetch, so only their number counts (an entry that is not a record counts
// too).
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

CurseForgeManifest read_curseforge_manifest(std::string_view text);
CurseForgeInstance read_curseforge_instance(std::string_view text);
std::string write_curseforge_manifest(const CurseForgeManifest& manifest);

// The version of the first component whose uid is `uid`; none when that
// component names no version, or no component has that uid.
std::optional<std::string> component_version(const MmcPack& pack, std::string_view uid);

// `instance.cfg` is not JSON but lines of key=value (Prism adds a
// "[General]" line and many keys), so it is no record: this is its one
// writer and its one reader.
struct InstanceCfg {
  std::string name;
  std::uint32_t memory_mb = 0;
};

// "InstanceType=OneSix", the name, and the memory with the switch MultiMC
// and Prism need to honour it, one line each, every line ending in "\n".
// Control characters (CR, LF, tabs, C1 controls) would start or break lines,
// so the name loses them.
std::string write_instance_cfg(const InstanceCfg& cfg);

// The rest of the first line that begins with "name=", untrimmed ("\r\n"
// line ends allowed); none without such a line.
std::optional<std::string> instance_cfg_name(std::string_view text);

}  // namespace tw::formats
