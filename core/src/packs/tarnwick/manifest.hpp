#pragma once
// The launcher's own pack: `tarnwick-pack.json` at the top of the archive
// beside the game files. Declared once for the export that writes it, the
// look at a pack and the import that applies its settings. A pack may be
// made by hand, so it is read leniently: a key of the wrong type reads as
// missing, never as an error; only a file of more values than any real one
// holds is refused (record::TooManyValues, with a sentence naming it).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "instance/meta.hpp"
#include "packs/pack_look.hpp"
#include "record/record.hpp"

namespace tw::formats {

// The manifest's name; its presence at the top makes a pack this kind.
inline constexpr std::string_view kTarnwickManifest = "tarnwick-pack.json";

// The export writes every key; a reader takes each one only when it holds
// the declared type (so "missing" stays apart from any value, which decides
// whether an import keeps its own setting).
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

// The manifest in `text`, read leniently. Text that is not UTF-8 JSON gives
// a record with nothing in it, as does a document that is not an object;
// more than record::kForeignMaxItems values fail with the sentence of
// record::too_many_values.
TarnwickPack read_tarnwick_pack(std::string_view text);

// Pretty, two spaces, keys in byte order: how the export stores it.
std::string write_tarnwick_pack(const TarnwickPack& pack);

// The manifest an export of the instance `meta` carries, as `version`.
TarnwickPack tarnwick_pack_of(const instance::InstanceMeta& meta, std::string version);

// Its name and versions, for the look at a pack (`text` is the manifest's
// when it reads).
PackLook look_at_tarnwick_pack(const std::optional<std::string>& text);

}  // namespace tw::formats
