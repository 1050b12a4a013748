/*
 * Converts the launcher's own manifest between JSON text and a record, fills that record from an
 * instance for export, and takes from it the values a look shows.
 */
#include "packs/tarnwick/manifest.hpp"

#include <utility>

namespace tw::formats {

TarnwickPack read_tarnwick_pack(std::string_view text) {
  return record::read_json_leniently<TarnwickPack>(text, kTarnwickManifest);
}

std::string write_tarnwick_pack(const TarnwickPack& pack) { return record::write_json(pack, record::Style::pretty); }

TarnwickPack tarnwick_pack_of(const instance::InstanceMeta& meta, std::string version) {
  // `format` is not set below, so an export carries its default of 1.
  TarnwickPack pack;
  pack.fabric_loader = meta.fabric_loader;
  pack.graphics_preset = meta.graphics_preset;
  pack.memory_mb = meta.memory_mb;
  pack.minecraft = meta.minecraft;
  pack.name = meta.name;
  pack.tarnwick_client = meta.tarnwick_client;
  pack.version = std::move(version);
  pack.window_mode = meta.window_mode;
  return pack;
}

PackLook look_at_tarnwick_pack(const std::optional<std::string>& text) {
  PackLook look;
  if (!text) return look;
  TarnwickPack pack = read_tarnwick_pack(*text);
  // The optionals move across as they are, so a key the manifest lacks stays unset in the look.
  look.name = std::move(pack.name);
  look.minecraft = std::move(pack.minecraft);
  look.loader = std::move(pack.fabric_loader);
  return look;
}

}  // namespace tw::formats
