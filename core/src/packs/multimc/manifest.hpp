#pragma once
// A MultiMC or Prism instance, zipped: its folder holds `mmc-pack.json`
// (the game, the loader and the libraries as components), `instance.cfg`
// (its name and memory) and the game files in `.minecraft/` (or
// `minecraft/`). Declared once for the export that writes it, the look at a
// zipped instance and the other launchers' instances found on this PC. Files
// of other programs may hold anything, so `mmc-pack.json` is read leniently:
// a key of the wrong type reads as missing; only a file of more values than
// any real one holds is refused (record::TooManyValues).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/meta.hpp"
#include "packs/pack_look.hpp"
#include "record/record.hpp"

namespace tw::formats {

inline constexpr std::string_view kMmcManifest = "mmc-pack.json";
inline constexpr std::string_view kInstanceCfg = "instance.cfg";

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
MmcPack read_mmc_pack(std::string_view text);

// Pretty, two spaces, keys in byte order: how the export stores it.
std::string write_mmc_pack(const MmcPack& pack);

// The version of the first component whose uid is `uid`; none when that
// component names no version, or no component has that uid.
std::optional<std::string> component_version(const MmcPack& pack, std::string_view uid);

// The components an export of the instance `meta` lists.
MmcPack mmc_pack_of(const instance::InstanceMeta& meta);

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

// The game folder inside a zipped instance: the archive's first
// `mmc-pack.json` at the top or one folder down makes it one, and its game
// files are in `.minecraft/` beside it when any entry is, else in
// `minecraft/`. `names` are the archive's entries the unpacking writes
// where they say, in archive order. None when no such manifest is there.
std::optional<std::string> mmc_game_root(const std::vector<std::string>& names);

// The instance folder of the game folder `root` ("I/" of "I/.minecraft/").
std::string mmc_instance_folder(std::string_view root);

// The game and loader versions and the name, for the look at a zipped
// instance (`mmc` and `cfg` are the files' texts when they read).
PackLook look_at_mmc_instance(const std::optional<std::string>& mmc, const std::optional<std::string>& cfg);

}  // namespace tw::formats
