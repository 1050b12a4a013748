#pragma once
// The small manifests that travel with a pack's game files: the launcher's
// own `tarnwick-pack.json`, and the `mmc-pack.json` and `instance.cfg` of a
// MultiMC or Prism instance. Each is declared once here and serves both the
// export that writes it and the imports that read it. Files of other
// programs (and packs made by hand) may hold anything, so they are read
// leniently: a key of the wrong type reads as missing, never as an error.
// Not for the Modrinth index, which has its own strict reader (mrpack).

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
// a record with nothing in it, as does a document that is not an object.
TarnwickPack read_tarnwick_pack(std::string_view text);
MmcPack read_mmc_pack(std::string_view text);

// Pretty, two spaces, keys in byte order: how the export stores them.
std::string write_tarnwick_pack(const TarnwickPack& pack);
std::string write_mmc_pack(const MmcPack& pack);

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
