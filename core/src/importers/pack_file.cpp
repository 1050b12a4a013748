/*
 * Works out what a pack file holds from its entry names and its kind's manifest, without unpacking
 * it. The names are listed once, with "/" as the separator, and the counts, worlds and flags are
 * plain string tests on that list. The kind is settled first, because its claim gives the root
 * that the later prefixes are built on. The kind's own look comes last and may replace the name,
 * set the versions and add to the mod count.
 */
#include "importers/pack_file.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "packs/pack_format.hpp"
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
    // The later tests look for "/" alone, so without this "mods\a.jar" would count as no mod.
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(std::move(name));
  }
  return names;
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
    // With root "pack/" and folder "mods", "pack/mods/a.jar" leaves "a.jar" to be tested,
    // "pack/mods/" leaves nothing and "pack/mods/x/b.jar" leaves "x/b.jar", which is too deep.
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
    // The size test keeps prefix and suffix from sharing a slash. "saves/level.dat" has 15
    // characters and passes both text tests, but needs at least 6 + 10; without the size test the
    // length below would wrap around and "level.dat" would be listed as a world.
    if (name.size() < prefix.size() + kLevel.size() || !name.starts_with(prefix) || !name.ends_with(kLevel)) continue;
    const std::string_view world =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kLevel.size());
    // "saves/A/level.dat" gives "A"; "saves/A/old/level.dat" gives "A/old", which is no direct
    // child of saves and is dropped.
    if (world.find('/') == std::string_view::npos) out.emplace_back(world);
  }
  return out;
}

namespace {

bool has_name(const std::vector<std::string>& names, std::string_view wanted) {
  return std::find(names.begin(), names.end(), wanted) != names.end();
}

// The first kind, in their order, whose object claims the archive; the last
// claims every archive.
std::pair<const packs::PackFormat*, packs::Claim> claimed_kind(const packs::PackArchive& archive) {
  for (const PackKind kind : packs::kDetectionOrder) {
    const packs::PackFormat& format = packs::pack_format(kind);
    if (auto claim = format.claim(archive)) return {&format, std::move(*claim)};
  }
  // Gives every path a value: a plain zip with an empty root, should the loop ever end without a
  // claim.
  return {&packs::pack_format(PackKind::zip), {}};
}

}  // namespace

PackLayout pack_layout(const files::ZipReader& archive, const std::vector<std::string>& names) {
  // The inspection uses the same detection, so both agree on the kind and root of an archive.
  auto [format, claim] = claimed_kind(packs::PackArchive(archive, names));
  return {format->kind(), std::move(claim.root)};
}

ImportInspection open_pack_file(const fs::path& pack_path) {
  files::RegularFile file = tw::context("open the file", [&] { return files::RegularFile::open(pack_path); });
  // The reader takes over the file already open, so the path is not opened a second time.
  const files::ZipReader archive = tw::context("This is not a pack file (.mrpack, .zip or .tarnwickpack)",
                                               [&] { return files::ZipReader(std::move(file)); });
  const std::vector<std::string> names = zip_entry_names(archive);
  return inspect_pack_archive(packs::PackArchive(archive, names), pack_path);
}

ImportInspection inspect_pack_archive(const packs::PackArchive& archive, const fs::path& pack_path) {
  const std::vector<std::string>& names = archive.names();
  const auto [format, claim] = claimed_kind(archive);
  const PackKind kind = format->kind();
  // A reference into the claim, which must stay whole until look reads it below.
  const std::string& root = claim.root;

  ImportInspection out;
  out.launcher = formats::kind_label(kind);
  out.kind = kind;
  // A fallback that stands when the manifest gives no name: "Summer.mrpack" becomes "Summer".
  out.name = text::path_text(pack_path.filename().stem());
  out.path = text::path_text(pack_path);
  out.worlds = pack_world_names(names, root);
  // Sorted before the conversion, so the order is that of the stored bytes.
  std::sort(out.worlds.begin(), out.worlds.end());
  for (auto& world : out.worlds) world = text::lossy_utf8(world);  // stored names are bytes
  out.mods = count_folder_entries(names, root, "mods", [](std::string_view n) {
    return n.ends_with(".jar") || n.ends_with(".jar.disabled");
  });
  out.resourcepacks = count_folder_entries(names, root, "resourcepacks", [](std::string_view) { return true; });
  // Shader mods keep a pack's settings in a text file beside it, such as "X.zip.txt", which is not
  // a pack itself.
  out.shaderpacks = count_folder_entries(names, root, "shaderpacks", [](std::string_view n) { return !n.ends_with(".txt"); });
  out.has_options = has_name(names, root + "options.txt");
  out.has_servers = has_name(names, root + "servers.dat");
  const std::string config = root + "config/";
  const std::string schematics = root + "schematics/";
  out.has_config = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(config); });
  // Counts files at any depth: "schematics/", "schematics/a/" and "schematics/a/b.litematic"
  // together give 1.
  out.schematics = static_cast<std::uint64_t>(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
    return n.starts_with(schematics) && !n.ends_with('/');
  }));

  // Asked before look, so mods that are listed in a manifest play no part here. Configuration
  // counts as content in this test, unlike in has_content; a server list or schematics alone do
  // not.
  if (const auto refusal = format->refusal_when_empty();
      refusal && out.mods + out.resourcepacks + out.shaderpacks + out.worlds.size() == 0 && !out.has_options &&
      !out.has_config)
    throw Error(std::string(*refusal));
  formats::PackLook look = format->look(archive, claim);
  if (look.name) out.name = std::move(*look.name);
  if (look.minecraft) out.minecraft = std::move(look.minecraft);
  if (look.loader) out.loader = std::move(look.loader);
  // Listed mods come on top of the jars in the archive: 3 jars and 40 listed give 43.
  out.mods += look.listed_mods;
  out.notes = std::move(look.notes);
  return out;
}

}  // namespace tw::importers
