#pragma once
// Bringing a source pack into the studio cache, from a zip or folder on the
// PC or from the catalogue: each pack becomes one zip named by the SHA-1 of
// its bytes, answered with a pack `Source` and the things it can serve.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "modrinth/records.hpp"
#include "record/record.hpp"
#include "studio/choices.hpp"

namespace tw::studio {

// What an import answers: the pack source and the table's things it serves.
struct StudioImport {
  Source source;
  std::vector<std::string> slots;
};
TW_RECORD(StudioImport, TW_REQ(source), TW_REQ(slots))

// 600 MiB: a local zip, or a folder's files together, may not be larger.
inline constexpr std::uint64_t kSourcePackLimit = 629'145'600;

// The name with every trailing ".zip" (exact case) removed.
std::string without_zip_endings(std::string name);

// The title of a pack from disk: the path's last part without its ".zip"
// endings, cut to 80 characters; empty for a path without a last part.
std::string pack_title_of(const std::filesystem::path& path);

// The folder walk's bounds: folders below and including `assets`, and
// listed entries of every kind together.
inline constexpr std::size_t kPackFolderDepth = 64;
inline constexpr std::uint64_t kPackFolderEntries = 500'000;

// The in-memory zip of every regular file below the folder's `assets`, named
// by its path from the folder, a folder's own files before its sub-folders
// (visited last listed first), links neither followed nor stored. Fails
// with a sentence past either bound above.
std::string zip_pack_folder(const std::filesystem::path& folder, std::size_t max_depth = kPackFolderDepth,
                            std::uint64_t max_entries = kPackFolderEntries);

// Caches the zip file or folder at `path` (an existing cache file is used as
// it is) and lists what it serves. A path holding a control character is
// refused with "invalid path" before any file is touched.
StudioImport import_style_pack(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// Modrinth's CDN: the only place a catalogue pack is fetched from.
inline constexpr std::string_view kModrinthCdnPrefix = "https://cdn.modrinth.com/";

// The file of a catalogue version to cache: the first primary file, else the
// first, with its SHA-1 lower-cased; refused unless it is a ".zip" on the CDN.
struct CataloguePackFile {
  std::string url;
  std::uint64_t size = 0;
  std::string sha1;
};
CataloguePackFile catalogue_pack_file(const modrinth::Version& version);

}  // namespace tw::studio
