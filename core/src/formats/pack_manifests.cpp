/*
 * Converts manifest text to records and records back to text. The JSON functions hand the work to
 * the record layer, which reads leniently and writes in the pretty style. `instance.cfg` is built
 * and scanned here by hand, and two small lookups pick a loader's name or a component's version
 * out of a record already read.
 */
#include "formats/pack_manifests.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tw::formats {

TarnwickPack read_tarnwick_pack(std::string_view text) {
  return record::read_json_leniently<TarnwickPack>(text, "tarnwick-pack.json");
}
MmcPack read_mmc_pack(std::string_view text) { return record::read_json_leniently<MmcPack>(text, "mmc-pack.json"); }
CurseForgeManifest read_curseforge_manifest(std::string_view text) {
  return record::read_json_leniently<CurseForgeManifest>(text, "manifest.json");
}
CurseForgeInstance read_curseforge_instance(std::string_view text) {
  return record::read_json_leniently<CurseForgeInstance>(text, "minecraftinstance.json");
}

std::optional<std::string> CurseForgeInstanceLoader::loader_name() const {
  if (name && !name->empty()) return name;
  if (capital_name && !capital_name->empty()) return capital_name;
  return std::nullopt;
}

std::string write_tarnwick_pack(const TarnwickPack& pack) { return record::write_json(pack, record::Style::pretty); }
std::string write_mmc_pack(const MmcPack& pack) { return record::write_json(pack, record::Style::pretty); }
std::string write_curseforge_manifest(const CurseForgeManifest& manifest) {
  return record::write_json(manifest, record::Style::pretty);
}

std::optional<std::string> component_version(const MmcPack& pack, std::string_view uid) {
  // A component without a uid never matches, since an empty optional is unequal to any text.
  for (const auto& c : pack.components)
    if (c.uid == uid) return c.version;
  return std::nullopt;
}

std::string write_instance_cfg(const InstanceCfg& cfg) {
  std::string name;
  const std::string valid = text::lossy_utf8(cfg.name);
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t c = text::decode_utf8(valid, pos);
    // Tests code points, not bytes: U+0085 is stored as C2 85, and a byte 85 also occurs inside
    // printable characters. `decode_utf8` has already moved `pos`, so skipping still advances;
    // "A\tB" becomes "AB".
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    text::append_utf8(name, c);
  }
  return fmt::format("InstanceType=OneSix\nname={}\nOverrideMemory=true\nMaxMemAlloc={}\n", name, cfg.memory_mb);
}

std::optional<std::string> instance_cfg_name(std::string_view text) {
  while (true) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("name=")) return std::string(line.substr(5));
    // Checked after the match, so a last line without "\n" is still looked at; empty text ends
    // here in the first round.
    if (nl == std::string_view::npos) return std::nullopt;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace tw::formats
