/*
 * Reads and writes the two text files that describe an instance, and finds its folders among a
 * zip's entry names. For an export, mmc_pack_of builds the components that write_mmc_pack turns
 * into text. For a look, versions come from the manifest and the name from the cfg. The root
 * mmc_game_root returns ends in "/", and mmc_instance_folder leads from it back to the manifest's
 * folder.
 */
#include "packs/multimc/manifest.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tw::formats {

MmcPack read_mmc_pack(std::string_view text) { return record::read_json_leniently<MmcPack>(text, kMmcManifest); }

std::string write_mmc_pack(const MmcPack& pack) { return record::write_json(pack, record::Style::pretty); }

std::optional<std::string> component_version(const MmcPack& pack, std::string_view uid) {
  for (const auto& c : pack.components)
    if (c.uid == uid) return c.version;
  return std::nullopt;
}

MmcPack mmc_pack_of(const instance::InstanceMeta& meta) {
  MmcPack pack;
  pack.components.push_back({true, "net.minecraft", meta.minecraft});
  // Only the game's 1.x releases go through the intermediary mappings.
  if (meta.minecraft.starts_with("1."))
    pack.components.push_back({std::nullopt, "net.fabricmc.intermediary", meta.minecraft});
  pack.components.push_back({std::nullopt, "net.fabricmc.fabric-loader", meta.fabric_loader});
  return pack;
}

std::string write_instance_cfg(const InstanceCfg& cfg) {
  const std::string name = text::without_control_chars(text::lossy_utf8(cfg.name));
  return fmt::format("InstanceType=OneSix\nname={}\nOverrideMemory=true\nMaxMemAlloc={}\n", name, cfg.memory_mb);
}

std::optional<std::string> instance_cfg_name(std::string_view text) {
  while (true) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a line ended by "\n" loses its "\r"; a last line without "\n" keeps it.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("name=")) return std::string(line.substr(5));
    // Tested after the match, so a last line with no "\n" is still read.
    if (nl == std::string_view::npos) return std::nullopt;
    text.remove_prefix(nl + 1);
  }
}

std::optional<std::string> mmc_game_root(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    // The manifest itself, at the top or one folder down: a file such as
    // config/backup-mmc-pack.json only ends like it.
    if (!n.ends_with(kMmcManifest) || std::count(n.begin(), n.end(), '/') > 1) continue;
    const std::string folder = n.substr(0, n.size() - kMmcManifest.size());
    // "I/mmc-pack.json" leaves "I/" and passes; "I/old-mmc-pack.json" leaves "I/old-" and is
    // skipped.
    if (!folder.empty() && !folder.ends_with('/')) continue;
    const std::string dotted = folder + ".minecraft/";
    const bool has_dotted =
        std::any_of(names.begin(), names.end(), [&](const std::string& m) { return m.starts_with(dotted); });
    // The fallback is returned even when no entry lies below it.
    return has_dotted ? dotted : folder + "minecraft/";
  }
  return std::nullopt;
}

std::string mmc_instance_folder(std::string_view root) {
  // "I/.minecraft/" is cut to "I/.minecraft", then after its last slash to "I/"; ".minecraft/" has
  // no slash left and gives "", the archive's top.
  std::string_view folder = root;
  while (folder.ends_with('/')) folder.remove_suffix(1);
  const auto slash = folder.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(folder.substr(0, slash + 1));
}

PackLook look_at_mmc_instance(const std::optional<std::string>& mmc, const std::optional<std::string>& cfg) {
  PackLook look;
  if (mmc) {
    const MmcPack pack = read_mmc_pack(*mmc);
    look.minecraft = component_version(pack, "net.minecraft");
    look.loader = component_version(pack, "net.fabricmc.fabric-loader");
  }
  if (cfg) look.name = instance_cfg_name(*cfg);
  return look;
}

}  // namespace tw::formats
