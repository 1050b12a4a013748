#pragma once
// Reading textures out of the zips the studio works from: a game's client
// jar and the resource packs in the studio cache. One named entry with a size
// cap, a thing's textures from wherever the pack keeps them, and the things a
// pack can serve. Nothing here writes a file: entries only reach memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/things.hpp"

struct zip;

namespace tw::studio {

// No entry is read beyond this, whatever the archive records or holds.
inline constexpr std::uint64_t kPackEntryLimit = 8 * 1024 * 1024;

// A zip opened read-only with its central directory read.
class PackArchive {
 public:
  // Opens only a regular file (a FIFO or device named like a zip is refused
  // without waiting on it). Throws tw::Error with the context "open {}" when
  // the file cannot be opened and "read {}" when it is no readable zip.
  static PackArchive open(const std::filesystem::path& path);

  PackArchive(PackArchive&&) noexcept = default;
  PackArchive& operator=(PackArchive&&) noexcept = default;
  ~PackArchive();

  // The entry names in archive order.
  const std::vector<std::string>& names() const { return names_; }

  enum class Entry { found, missing, unopenable, too_large, failed };
  // Reads the entry of exactly `name` (case-sensitive) whole when its
  // recorded size is at most `limit`, and never more than `limit` bytes.
  // An encrypted entry (no password is ever given) or one of an unknown
  // method is `unopenable`.
  std::pair<Entry, std::string> read(std::string_view name, std::uint64_t limit = kPackEntryLimit) const;

 private:
  struct Close {
    void operator()(zip* archive) const noexcept;
  };
  explicit PackArchive(zip* archive);

  std::unique_ptr<zip, Close> archive_;
  std::vector<std::string> names_;
};

// The entry's bytes, or nothing when it is missing, cannot be opened, records
// more than 8 MiB or fails to read.
std::optional<std::string> read_pack_entry(const PackArchive& archive, std::string_view name);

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
std::string pack_root_prefix(const PackArchive& archive);

// Each texture's picture from its first place that holds one, followed by
// its ".mcmeta" when present; textures found nowhere give nothing.
std::vector<CollectedFile> collect_thing_textures(const PackArchive& archive,
                                                  const std::vector<ThingTexture>& textures);

// The ids of the table's things, in table order, of which the pack holds at
// least one texture. Blocking; throws "open {}" or "read {}" with the path.
std::vector<std::string> list_served_things(const std::filesystem::path& pack);

}  // namespace tw::studio
