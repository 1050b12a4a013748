#include "importers/pack_file.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "formats/curseforge.hpp"
#include "formats/lunar.hpp"
#include "formats/multimc.hpp"
#include "formats/tarnwick.hpp"
#include "mrpack/look.hpp"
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

// Each format says what makes an archive its kind; the order between them
// is this one, as an archive may carry the files of more than one.
SniffedKind sniff_kind(const files::ZipReader& archive, const std::vector<std::string>& names) {
  // The kind files are top-level names: equal names hold no "/".
  auto first_top = [&](std::string_view wanted) -> bool {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n == wanted; });
  };
  auto claimed = [&](std::string_view manifest, bool (*claims)(std::string_view)) -> std::optional<std::string> {
    if (!first_top(manifest)) return std::nullopt;
    auto text = read_zip_text(archive, manifest);
    if (!text || !claims(*text)) return std::nullopt;
    return text;
  };
  if (first_top(mrpack::kIndexName)) return {{PackKind::mrpack, std::string(mrpack::kOverrides)}, std::nullopt};
  if (auto text = claimed(formats::kLunarManifest, formats::claims_lunar_pack))
    return {{PackKind::lunar, std::string(formats::kLunarRoot)}, std::move(text)};
  if (first_top(formats::kTarnwickManifest)) return {{PackKind::tarnwick, ""}, std::nullopt};
  if (auto text = claimed(formats::kCurseForgeManifest, formats::claims_curseforge_pack))
    return {{PackKind::curseforge, std::string(formats::kCurseForgeRoot)}, std::move(text)};
  std::vector<std::string> plain;
  std::copy_if(names.begin(), names.end(), std::back_inserter(plain), plain_entry_name);
  if (auto root = formats::mmc_game_root(plain)) return {{PackKind::multimc, std::move(*root)}, std::nullopt};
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

// What the kind's own manifest says of the pack, read by its format.
formats::PackLook look_at_manifest(const files::ZipReader& archive, const std::vector<std::string>& names,
                                   const SniffedKind& sniffed) {
  switch (sniffed.layout.kind) {
    case PackKind::mrpack:
      return mrpack::look_at_index(read_manifest_text(archive, mrpack::kIndexName, mrpack::kIndexName));
    case PackKind::lunar:
      return formats::look_at_lunar_pack(sniffed.manifest, names);
    case PackKind::tarnwick:
      return formats::look_at_tarnwick_pack(
          read_manifest_text(archive, formats::kTarnwickManifest, formats::kTarnwickManifest));
    case PackKind::curseforge:
      return formats::look_at_curseforge_pack(sniffed.manifest);
    case PackKind::multimc: {
      const std::string folder = formats::mmc_instance_folder(sniffed.layout.root);
      return formats::look_at_mmc_instance(
          read_manifest_text(archive, fmt::format("{}{}", folder, formats::kMmcManifest), formats::kMmcManifest),
          read_zip_text(archive, fmt::format("{}{}", folder, formats::kInstanceCfg)));
    }
    case PackKind::zip:
    case PackKind::folder:
      break;
  }
  return {};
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

  if (kind == PackKind::zip && out.mods + out.resourcepacks + out.shaderpacks + out.worlds.size() == 0 &&
      !out.has_options && !out.has_config)
    throw Error("Nothing to import in this zip: no mods, packs, worlds or options.txt.");
  formats::PackLook look = look_at_manifest(archive, names, sniffed);
  if (look.name) out.name = std::move(*look.name);
  if (look.minecraft) out.minecraft = std::move(look.minecraft);
  if (look.loader) out.loader = std::move(look.loader);
  out.mods += look.listed_mods;
  out.notes = std::move(look.notes);
  return out;
}

}  // namespace tw::importers
