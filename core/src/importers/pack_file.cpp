#include "importers/pack_file.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "formats/pack_manifests.hpp"
#include "mrpack/index.hpp"
#include "record/json_value.hpp"

namespace tw::importers {

namespace fs = std::filesystem;
using formats::PackKind;
using nlohmann::json;

std::vector<std::string> zip_entry_names(const files::ZipReader& archive) {
  std::vector<std::string> names;
  const std::uint64_t count = archive.size();
  names.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string name;
    try {
      name = archive.name(i);
    } catch (const Error&) {
      // An entry without a readable name keeps its place as an empty name.
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::string> read_zip_text(const files::ZipReader& archive, std::string_view name) {
  const auto index = archive.find(name);
  if (!index) return std::nullopt;
  try {
    std::string text = archive.read(*index, kManifestMaxBytes);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<std::string> read_manifest_text(const files::ZipReader& archive, std::string_view name,
                                              std::string_view shown) {
  const auto index = archive.find(name);
  if (!index) return std::nullopt;
  std::uint64_t size = 0;
  try {
    size = archive.declared_size(*index);
  } catch (const Error&) {
    return std::nullopt;  // without a size it cannot be read either
  }
  if (size > kManifestMaxBytes) throw Error(manifest_too_large(shown));
  return read_zip_text(archive, name);
}

std::string manifest_too_large(std::string_view name) {
  return fmt::format("{} is larger than {} MiB, far more than any real one, so it was not read.", name,
                     kManifestMaxBytes >> 20);
}

std::optional<json> parse_json_text(std::string_view text, std::string_view name) {
  return record::parse_foreign_json(text, name);
}

std::uint64_t count_folder_entries(const std::vector<std::string>& names, std::string_view root, std::string_view folder,
                                   const std::function<bool(std::string_view)>& test) {
  const std::string prefix = fmt::format("{}{}/", root, folder);
  std::uint64_t n = 0;
  for (const auto& name : names) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
    if (test(rest)) ++n;
  }
  return n;
}

std::vector<std::string> pack_world_names(const std::vector<std::string>& names, std::string_view root) {
  const std::string prefix = fmt::format("{}saves/", root);
  constexpr std::string_view kLevel = "/level.dat";
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (name.size() < prefix.size() + kLevel.size() || !name.starts_with(prefix) || !name.ends_with(kLevel)) continue;
    const std::string_view world =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kLevel.size());
    if (world.find('/') == std::string_view::npos) out.emplace_back(world);
  }
  return out;
}

namespace {

bool has_name(const std::vector<std::string>& names, std::string_view wanted) {
  return std::find(names.begin(), names.end(), wanted) != names.end();
}

// A manifest's text as a JSON object, or none.
std::optional<json> manifest_object(const std::optional<std::string>& text, std::string_view name) {
  if (!text) return std::nullopt;
  auto doc = parse_json_text(*text, name);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

// The kind, with the manifest text the kind test read (Lunar's and
// CurseForge's), so the inspection does not inflate it again.
struct SniffedKind {
  PackLayout layout;
  std::optional<std::string> manifest;
};

// A name the unpacking writes where it says: not rooted, no drive, no
// control character, no ".." part. Only such names may decide the content
// root, which the import joins to its unpack folder.
bool plain_entry_name(std::string_view name) {
  const files::NameParts split = files::split_archive_name(name);
  if (split.parts.empty() || split.rooted || split.drive || split.control) return false;
  return std::none_of(split.parts.begin(), split.parts.end(), [](const std::string& p) { return p == ".."; });
}

SniffedKind sniff_kind(const files::ZipReader& archive, const std::vector<std::string>& names) {
  // The kind files are top-level names: equal names hold no "/".
  auto first_top = [&](std::string_view wanted) -> bool {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n == wanted; });
  };
  auto text_containing = [&](std::string_view manifest, std::string_view needle) -> std::optional<std::string> {
    if (!first_top(manifest)) return std::nullopt;
    auto text = read_zip_text(archive, manifest);
    if (!text || text->find(needle) == std::string::npos) return std::nullopt;
    return text;
  };
  if (first_top("modrinth.index.json")) return {{PackKind::mrpack, "overrides/"}, std::nullopt};
  if (auto text = text_containing("metadata.json", "\"gameVersion\""))
    return {{PackKind::lunar, "overrides/"}, std::move(text)};
  if (first_top("tarnwick-pack.json")) return {{PackKind::tarnwick, ""}, std::nullopt};
  if (auto text = text_containing("manifest.json", "minecraftModpack"))
    return {{PackKind::curseforge, "overrides/"}, std::move(text)};
  std::vector<std::string> plain;
  std::copy_if(names.begin(), names.end(), std::back_inserter(plain), plain_entry_name);
  for (const auto& n : plain) {
    constexpr std::string_view kPack = "mmc-pack.json";
    if (!n.ends_with(kPack) || std::count(n.begin(), n.end(), '/') > 1) continue;
    const std::string folder = n.substr(0, n.size() - kPack.size());
    const std::string dotted = folder + ".minecraft/";
    const bool has_dotted =
        std::any_of(plain.begin(), plain.end(), [&](const std::string& m) { return m.starts_with(dotted); });
    return {{PackKind::multimc, has_dotted ? dotted : folder + "minecraft/"}, std::nullopt};
  }
  std::string root;
  if (!plain.empty()) {
    const auto slash = plain.front().find('/');
    if (slash != std::string::npos && slash > 0) {
      const std::string candidate = plain.front().substr(0, slash + 1);
      if (std::all_of(plain.begin(), plain.end(), [&](const std::string& m) { return m.starts_with(candidate); }))
        root = candidate;
    }
  }
  return {{PackKind::zip, root}, std::nullopt};
}

// Sets `field` from `doc`'s `key` when that holds a string.
template <class Field>
void take_text(const json& doc, std::string_view key, Field& field) {
  const auto it = doc.find(key);
  if (it != doc.end() && it->is_string()) field = it->template get<std::string>();
}

using record::member;

std::uint64_t count_names(const std::vector<std::string>& names, std::string_view prefix, std::string_view suffix) {
  return static_cast<std::uint64_t>(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
    return n.starts_with(prefix) && n.ends_with(suffix);
  }));
}

void read_lunar(const std::optional<std::string>& metadata, const std::vector<std::string>& names,
                ImportInspection& out) {
  const auto doc = manifest_object(metadata, "metadata.json");
  bool fabric = false;
  if (doc) {
    take_text(*doc, "name", out.name);
    take_text(*doc, "gameVersion", out.minecraft);
    if (const json* loaders = member(*doc, "loaders"); loaders && loaders->is_array()) {
      fabric = std::any_of(loaders->begin(), loaders->end(),
                           [](const json& l) { return l.is_string() && l.get_ref<const std::string&>() == "fabric"; });
    }
  }
  if (!fabric)
    out.notes.emplace_back(
        "This Lunar profile does not use Fabric, so its mods are skipped. Packs and shaders still come across.");
  if (auto off = count_names(names, "overrides/mods/", ".jar.disabled"); off > 0)
    out.notes.push_back(
        fmt::format("{} of its mods are switched off in Lunar; they come across switched off.", off));
  if (auto libs = count_names(names, "overrides/mods/dependencies/", ".jar"); libs > 0)
    out.notes.push_back(fmt::format("{} library files Lunar unpacked from inside its mods (mods/dependencies) are left "
                                    "out: Fabric loads them from the mods themselves.",
                                    libs));
  out.notes.emplace_back(
      "Lunar's built-in mods and Lunar's own settings stay in Lunar. Worlds and options.txt are in your .minecraft "
      "folder: bring them with From other launchers.");
}

void read_modrinth(const files::ZipReader& archive, ImportInspection& out) {
  if (const auto text = read_manifest_text(archive, "modrinth.index.json", "modrinth.index.json")) {
    const mrpack::Index index = mrpack::read_index_leniently(*text);
    if (index.name) out.name = *index.name;
    auto dependency = [&](const char* key, std::optional<std::string>& field) {
      if (const auto it = index.dependencies.find(key); it != index.dependencies.end()) field = it->second;
    };
    dependency("minecraft", out.minecraft);
    dependency("fabric-loader", out.loader);
    for (const auto& file : index.files)
      if (file.path.starts_with("mods/")) ++out.mods;
  }
  if (!out.loader) out.notes.emplace_back("This modpack is not for Fabric; its mods will not run here.");
}

void read_tarnwick(const files::ZipReader& archive, ImportInspection& out) {
  const formats::TarnwickPack pack =
      formats::read_tarnwick_pack(read_manifest_text(archive, "tarnwick-pack.json", "tarnwick-pack.json").value_or(""));
  if (pack.name) out.name = *pack.name;
  if (pack.minecraft) out.minecraft = pack.minecraft;
  if (pack.fabric_loader) out.loader = pack.fabric_loader;
}

void read_curseforge(const std::optional<std::string>& text, ImportInspection& out) {
  if (!text) return;
  const formats::CurseForgeManifest manifest = formats::read_curseforge_manifest(*text);
  if (manifest.name) out.name = *manifest.name;
  std::optional<std::string> id;
  if (manifest.minecraft) {
    if (manifest.minecraft->version) out.minecraft = manifest.minecraft->version;
    if (!manifest.minecraft->mod_loaders.empty()) id = manifest.minecraft->mod_loaders.front().id;
  }
  if (id && id->starts_with("fabric-")) {
    out.loader = id->substr(7);
  } else if (id && !id->empty()) {
    out.notes.push_back(fmt::format("This modpack uses {}; its mods do not run on Fabric and are skipped. Packs, worlds "
                                    "and settings still come across.",
                                    *id));
  }
  if (!manifest.files.empty()) {
    out.notes.push_back(fmt::format(
        "{} mods in this pack are CurseForge downloads. CurseForge lets only the apps it approves download them, so "
        "they are listed after the import for you to add from the CurseForge website or through Browse.",
        manifest.files.size()));
  }
}

void read_prism(const files::ZipReader& archive, std::string_view root, ImportInspection& out) {
  std::string_view folder = root;
  while (folder.ends_with('/')) folder.remove_suffix(1);
  const auto slash = folder.rfind('/');
  folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash + 1);
  if (const auto text = read_manifest_text(archive, fmt::format("{}mmc-pack.json", folder), "mmc-pack.json")) {
    const formats::MmcPack pack = formats::read_mmc_pack(*text);
    out.minecraft = formats::component_version(pack, "net.minecraft");
    out.loader = formats::component_version(pack, "net.fabricmc.fabric-loader");
  }
  if (const auto cfg = read_zip_text(archive, fmt::format("{}instance.cfg", folder))) {
    if (auto name = formats::instance_cfg_name(*cfg)) out.name = std::move(*name);
  }
}

}  // namespace

PackLayout pack_layout(const files::ZipReader& archive, const std::vector<std::string>& names) {
  return sniff_kind(archive, names).layout;
}

ImportInspection open_pack_file(const fs::path& pack_path) {
  files::RegularFile file = tw::context("open the file", [&] { return files::RegularFile::open(pack_path); });
  const files::ZipReader archive = tw::context("This is not a pack file (.mrpack, .zip or .tarnwickpack)",
                                               [&] { return files::ZipReader(std::move(file)); });
  const std::vector<std::string> names = zip_entry_names(archive);
  const SniffedKind sniffed = sniff_kind(archive, names);
  const PackKind kind = sniffed.layout.kind;
  const std::string& root = sniffed.layout.root;

  ImportInspection out;
  out.launcher = formats::kind_label(kind);
  out.kind = kind;
  out.name = text::path_text(pack_path.filename().stem());
  out.path = text::path_text(pack_path);
  out.worlds = pack_world_names(names, root);
  std::sort(out.worlds.begin(), out.worlds.end());
  for (auto& world : out.worlds) world = text::lossy_utf8(world);  // stored names are bytes
  out.mods = count_folder_entries(names, root, "mods", [](std::string_view n) {
    return n.ends_with(".jar") || n.ends_with(".jar.disabled");
  });
  out.resourcepacks = count_folder_entries(names, root, "resourcepacks", [](std::string_view) { return true; });
  out.shaderpacks = count_folder_entries(names, root, "shaderpacks", [](std::string_view n) { return !n.ends_with(".txt"); });
  out.has_options = has_name(names, root + "options.txt");
  out.has_servers = has_name(names, root + "servers.dat");
  const std::string config = root + "config/";
  const std::string schematics = root + "schematics/";
  out.has_config = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(config); });
  out.schematics = static_cast<std::uint64_t>(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
    return n.starts_with(schematics) && !n.ends_with('/');
  }));

  switch (kind) {
    case PackKind::lunar:
      read_lunar(sniffed.manifest, names, out);
      break;
    case PackKind::mrpack:
      read_modrinth(archive, out);
      break;
    case PackKind::tarnwick:
      read_tarnwick(archive, out);
      break;
    case PackKind::curseforge:
      read_curseforge(sniffed.manifest, out);
      break;
    case PackKind::multimc:
      read_prism(archive, root, out);
      break;
    case PackKind::zip:
    case PackKind::folder:
      if (out.mods + out.resourcepacks + out.shaderpacks + out.worlds.size() == 0 && !out.has_options &&
          !out.has_config)
        throw Error("Nothing to import in this zip: no mods, packs, worlds or options.txt.");
      break;
  }
  return out;
}

}  // namespace tw::importers
