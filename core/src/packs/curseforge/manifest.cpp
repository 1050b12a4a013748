/*
 * Turns CurseForge's two JSON files into records, and an instance's metadata into the manifest an
 * export stores. Reading is lenient, so a broken text ends as empty fields and not as a failure,
 * apart from the limit on the number of values. The look at a pack goes through the same manifest
 * reader, then turns the first loader and the length of the file list into notes for the player.
 */
#include "packs/curseforge/manifest.hpp"

#include <utility>

#include <fmt/format.h>

namespace tw::formats {

// A plain search without parsing, so the word counts wherever it stands, even in a text that is
// not valid JSON.
bool claims_curseforge_pack(std::string_view manifest) {
  return manifest.find("minecraftModpack") != std::string_view::npos;
}

CurseForgeManifest read_curseforge_manifest(std::string_view text) {
  return record::read_json_leniently<CurseForgeManifest>(text, kCurseForgeManifest);
}
CurseForgeInstance read_curseforge_instance(std::string_view text) {
  return record::read_json_leniently<CurseForgeInstance>(text, "minecraftinstance.json");
}

std::optional<std::string> CurseForgeInstanceLoader::loader_name() const {
  if (name && !name->empty()) return name;
  if (capital_name && !capital_name->empty()) return capital_name;
  return std::nullopt;
}

std::string write_curseforge_manifest(const CurseForgeManifest& manifest) {
  return record::write_json(manifest, record::Style::pretty);
}

CurseForgeManifest curseforge_manifest_of(const instance::InstanceMeta& meta, std::string version) {
  CurseForgeManifest manifest;
  manifest.manifest_type = "minecraftModpack";
  manifest.manifest_version = 1;
  // Loader 0.15.11 is written as "fabric-0.15.11", the prefix look_at_curseforge_pack tests for.
  manifest.minecraft = CurseForgeGame{{{"fabric-" + meta.fabric_loader, true}}, meta.minecraft};
  manifest.name = meta.name;
  manifest.overrides = "overrides";
  manifest.version = std::move(version);
  return manifest;
}

PackLook look_at_curseforge_pack(const std::optional<std::string>& text) {
  PackLook look;
  if (!text) return look;
  CurseForgeManifest manifest = read_curseforge_manifest(*text);
  look.name = std::move(manifest.name);
  std::optional<std::string> id;
  if (manifest.minecraft) {
    look.minecraft = manifest.minecraft->version;
    if (!manifest.minecraft->mod_loaders.empty()) id = manifest.minecraft->mod_loaders.front().id;
  }
  if (id && id->starts_with("fabric-")) {
    // Drops the 7 characters of "fabric-": "fabric-0.15.11" leaves "0.15.11".
    look.loader = id->substr(7);
  } else if (id && !id->empty()) {
    // A missing or empty id gets neither a loader nor this note.
    look.notes.push_back(fmt::format("This modpack uses {}; its mods do not run on Fabric and are skipped. Packs, "
                                     "worlds and settings still come across.",
                                     *id));
  }
  if (!manifest.files.empty()) {
    look.notes.push_back(fmt::format(
        "{} mods in this pack are CurseForge downloads. CurseForge lets only the apps it approves download them, so "
        "they are listed after the import for you to add from the CurseForge website or through Browse.",
        manifest.files.size()));
  }
  return look;
}

}  // namespace tw::formats
