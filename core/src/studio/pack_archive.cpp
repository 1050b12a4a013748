/*
 * Looks up textures in an open zip and returns their bytes in memory. The prefix in front of the
 * assets folder is worked out from the entry names; find_texture then joins it with a texture's
 * main path and alternatives, and each lookup ends in read_pack_entry_as. The collecting functions
 * pass the prefix down to common helpers, so a PackArchive can supply its stored one while the
 * plain reader overload works it out on each call.
 */
#include "studio/pack_archive.hpp"

#include "base/error.hpp"
#include "base/text.hpp"

namespace tw::studio {
namespace {

constexpr std::string_view kAssets = "assets/minecraft/";

// The entry that holds `texture`'s picture, tried at its main path and then
// at each alternative, and its bytes.
std::optional<std::pair<std::string, std::string>> find_texture(const files::ZipReader& archive,
                                                                 const std::string& prefix,
                                                                 const ThingTexture& texture) {
  auto try_at = [&](const std::string& candidate) -> std::optional<std::pair<std::string, std::string>> {
    std::string entry = prefix + std::string(kAssets) + candidate;
    auto bytes = read_pack_entry(archive, entry);
    if (!bytes) return std::nullopt;
    return std::pair{std::move(entry), std::move(*bytes)};
  };
  // The main path wins over the alternatives, which are tried in their listed order. An entry that
  // exists but cannot be read counts as not found, so the search goes on.
  if (auto found = try_at(texture.path)) return found;
  for (const auto& alternative : texture.alternatives)
    if (auto found = try_at(alternative)) return found;
  return std::nullopt;
}

std::vector<CollectedFile> collect_with_prefix(const files::ZipReader& archive, const std::string& prefix,
                                               const std::vector<ThingTexture>& textures) {
  std::vector<CollectedFile> out;
  for (const auto& texture : textures) {
    auto found = find_texture(archive, prefix, texture);
    if (!found) continue;
    out.push_back({texture.path, std::move(found->second)});
    // The ".mcmeta" is looked for beside the entry that was found, yet stored under the main path:
    // for a.png found at b.png, b.png.mcmeta is read and returned as a.png.mcmeta.
    if (auto meta = read_pack_entry(archive, found->first + ".mcmeta"))
      out.push_back({texture.path + ".mcmeta", std::move(*meta)});
  }
  return out;
}

std::optional<CollectedFile> first_with_prefix(const files::ZipReader& archive, const std::string& prefix,
                                               const std::vector<ThingTexture>& textures) {
  for (const auto& texture : textures)
    if (auto found = find_texture(archive, prefix, texture)) return CollectedFile{texture.path, std::move(found->second)};
  return std::nullopt;
}

}  // namespace

files::ZipReader open_pack_archive(const std::filesystem::path& path) {
  const std::string shown = text::path_text(path);
  files::RegularFile file = tw::context(fmt::format("open {}", shown), [&] { return files::RegularFile::open(path); });
  return tw::context(fmt::format("read {}", shown), [&] { return files::ZipReader(std::move(file)); });
}

// An entry whose name cannot be read is skipped too, so a position in the result need not equal
// the entry's index in the archive.
std::vector<std::string> pack_entry_names(const files::ZipReader& archive) {
  std::vector<std::string> names;
  const std::uint64_t count = archive.size();
  names.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (archive.name_has_nul(i)) continue;
    try {
      names.push_back(archive.name(i));
    } catch (const std::exception&) {
    }
  }
  return names;
}

std::pair<PackEntry, std::string> read_pack_entry_as(const files::ZipReader& archive, std::string_view name,
                                                     std::uint64_t limit) {
  const auto index = archive.find(name);
  if (!index || archive.name_has_nul(*index)) return {PackEntry::missing, {}};
  if (!archive.can_open(*index)) return {PackEntry::unopenable, {}};
  // An exception from the size lookup or the read becomes `failed`, so one broken entry does not
  // end a caller's search.
  try {
    // The declared size decides before anything is inflated; the reader
    // never yields more than it.
    if (archive.declared_size(*index) > limit) return {PackEntry::too_large, {}};
    return {PackEntry::found, archive.read(*index, limit)};
  } catch (const std::exception&) {
    return {PackEntry::failed, {}};
  }
}

std::optional<std::string> read_pack_entry(const files::ZipReader& archive, std::string_view name) {
  auto [entry, bytes] = read_pack_entry_as(archive, name);
  if (entry != PackEntry::found) return std::nullopt;
  // A structured binding is not moved from implicitly, so std::move spares a copy of the whole
  // entry.
  return std::move(bytes);
}

std::string pack_root_prefix(const files::ZipReader& archive) {
  std::optional<std::string> best;
  for (auto& name : pack_entry_names(archive)) {
    const auto at = name.find(kAssets);
    // Only the first occurrence counts, and only at the start of a folder.
    if (at == std::string::npos || (at > 0 && name[at - 1] != '/')) continue;
    // The shortest prefix wins and a tie keeps the earlier one. Pack/assets/minecraft/x has its
    // match at 5 and gives "Pack/", while myassets/minecraft/x was skipped because a "y" stands
    // before the match.
    if (!best || at < best->size()) best = name.substr(0, at);
  }
  return best.value_or(std::string());
}

std::vector<CollectedFile> collect_thing_textures(const files::ZipReader& archive,
                                                  const std::vector<ThingTexture>& textures) {
  return collect_with_prefix(archive, pack_root_prefix(archive), textures);
}

const std::string& PackArchive::prefix() {
  // The optional tells a prefix not yet worked out from an empty one, which is a valid answer for
  // a pack with `assets` at its root.
  if (!prefix_) prefix_ = pack_root_prefix(zip_);
  return *prefix_;
}

std::vector<CollectedFile> collect_thing_textures(PackArchive& archive, const std::vector<ThingTexture>& textures) {
  return collect_with_prefix(archive.zip(), archive.prefix(), textures);
}

std::optional<CollectedFile> first_thing_texture(PackArchive& archive, const std::vector<ThingTexture>& textures) {
  if (textures.empty()) return std::nullopt;
  return first_with_prefix(archive.zip(), archive.prefix(), textures);
}

std::vector<std::string> list_served_things(const std::filesystem::path& pack) {
  PackArchive archive(open_pack_archive(pack));
  std::vector<std::string> served;
  // One PackArchive serves the whole loop, so the names are scanned for the prefix once. A thing
  // counts as served only when a picture's bytes could be read, not merely when its entry exists.
  for (const auto& thing : studio_things())
    if (first_thing_texture(archive, find_studio_thing(thing.id).textures)) served.push_back(thing.id);
  return served;
}

}  // namespace tw::studio
