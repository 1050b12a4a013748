#pragma once
// Reading textures out of the zips the studio works from: a game's client
// jar and the resource packs in the studio cache, through the shared ZIP
// reader. One named entry with a size cap, a thing's textures from wherever
// the pack keeps them, and the things a pack can serve. Nothing here writes
// a file: entries only reach memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/zip_reader.hpp"
#include "studio/things.hpp"

namespace tw::studio {

// No entry is read beyond this, whatever the archive records or holds.
inline constexpr std::uint64_t kPackEntryLimit = 8 * 1024 * 1024;

// Opens only a regular file (a FIFO or device named like a zip is refused
// without waiting on it). Throws tw::Error with the context "open {}" when
// the file cannot be opened and "read {}" when it is no readable zip.
files::ZipReader open_pack_archive(const std::filesystem::path& path);

// The entry names in archive order; a name that holds a NUL byte is none of
// the studio's, so it is left out.
std::vector<std::string> pack_entry_names(const files::ZipReader& archive);

enum class PackEntry { found, missing, unopenable, too_large, failed };
// Reads the entry of exactly `name` (case-sensitive) whole when its declared
// size is at most `limit`, and never more than that size. An encrypted entry
// (no password is ever given) or one of an unknown method is `unopenable`.
std::pair<PackEntry, std::string> read_pack_entry_as(const files::ZipReader& archive, std::string_view name,
                                                     std::uint64_t limit = kPackEntryLimit);

// The entry's bytes, or nothing when it is missing, cannot be opened, records
// more than 8 MiB or fails to read.
std::optional<std::string> read_pack_entry(const files::ZipReader& archive, std::string_view name);

// One file found for a thing: its key below "assets/minecraft/" (a texture's
// main path even when found at an alternative, or that with ".mcmeta") and
// its bytes.
struct CollectedFile {
  std::string path;
  std::string bytes;
};

// What stands in front of "assets/minecraft/" in the pack's entry names: ""
// for a pack whose `assets` lies at its root, "Pack/" for one packed inside
// the folder Pack.
std::string pack_root_prefix(const files::ZipReader& archive);

// Each texture's picture from its first place that holds one, followed by
// its ".mcmeta" when present; textures found nowhere give nothing.
std::vector<CollectedFile> collect_thing_textures(const files::ZipReader& archive,
                                                  const std::vector<ThingTexture>& textures);

// An open archive that several slots read from: its root prefix is worked
// out once, at the first texture looked for.
class PackArchive {
 public:
  explicit PackArchive(files::ZipReader archive) : zip_(std::move(archive)) {}
  const files::ZipReader& zip() const noexcept { return zip_; }
  const std::string& prefix();

 private:
  files::ZipReader zip_;
  std::optional<std::string> prefix_;
};

// `collect_thing_textures` on a shared archive.
std::vector<CollectedFile> collect_thing_textures(PackArchive& archive, const std::vector<ThingTexture>& textures);

// Only the first of those files: the first texture's picture found, without
// its ".mcmeta" and without reading the textures after it.
std::optional<CollectedFile> first_thing_texture(PackArchive& archive, const std::vector<ThingTexture>& textures);

// The ids of the table's things, in table order, of which the pack holds at
// least one texture. Blocking; throws "open {}" or "read {}" with the path.
std::vector<std::string> list_served_things(const std::filesystem::path& pack);

}  // namespace tw::studio
