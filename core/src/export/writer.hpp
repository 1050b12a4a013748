#pragma once
// Turning one instance into one archive another launcher, or this one, can
// rebuild it from: a Modrinth pack, a CurseForge pack, a MultiMC instance,
// the launcher's own pack, or a plain copy of the chosen game files.
// Entries are written by `files::ZipWriter`, so the same instance gives the
// same bytes; the archive reaches the target through a temporary beside it,
// so a failed export leaves the file that was there untouched.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "files/zip_writer.hpp"
#include "instance/meta.hpp"
#include "modrinth/client.hpp"
#include "record/record.hpp"

namespace tw::exports {

struct ExportOptions {
  std::string format;  // "mrpack", "curseforge", "multimc", "tarnwick"; anything else: plain archive
  bool mods = false;
  bool resourcepacks = false;
  bool shaderpacks = false;
  bool config = false;
  bool options = false;
  bool servers = false;
  std::vector<std::string> worlds;
  bool screenshots = false;
  std::string version;
  std::string summary;
};
TW_RECORD(ExportOptions, TW_REQ(format), TW_REQ(mods), TW_REQ(resourcepacks), TW_REQ(shaderpacks), TW_REQ(config),
          TW_REQ(options), TW_REQ(servers), TW_DEF(worlds), TW_REQ(screenshots), TW_DEF(version), TW_DEF(summary))

struct ExportResult {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t linked = 0;
  std::uint64_t bundled = 0;
  std::vector<std::string> bundled_mods;
};

// The result as the page reads it, keys in byte order.
nlohmann::json export_result_json(const ExportResult& result);

// Whether `target` would land inside `folder` (both taken in their canonical
// forms, compared part by part, so a link or ".." cannot hide it).
bool inside_folder(const std::filesystem::path& target, const std::filesystem::path& folder);

// The letters and digits (in the Unicode sense), blanks, "-" and "_" of
// `name`, in order; everything else is dropped. No trimming.
std::string sanitize_export_name(std::string_view name);

// The entries of content folder `folder` an export takes: none ending
// ".disabled", and in "mods" none of the launcher's own jars.
std::vector<std::string> exportable_entries(std::vector<std::string> names, std::string_view folder);

// One entry `name` holding `value` as pretty JSON (keys in byte order).
void zip_write_entry(files::ZipWriter& zip, std::string_view name, const nlohmann::json& value);

// The plain, exportable files of one content folder with their SHA-1s, in
// listing order.
struct ContentFolder {
  std::string folder;  // "mods", "resourcepacks" or "shaderpacks"
  std::vector<std::pair<std::string, std::string>> files;  // file name, SHA-1
  std::map<std::string, modrinth::Version> known;  // the catalogue's answer by SHA-1
};

// The chosen content folders, hashed. A file that cannot be read fails with
// the system's message alone.
std::vector<ContentFolder> read_content_folders(const std::filesystem::path& instance_dir,
                                                const ExportOptions& options);

// Writes the archive from folders already hashed and looked up (`known`
// filled or empty) and returns what it did. Fails with "create {target}"
// over the system's message when the target cannot be written.
ExportResult write_export_archive(const std::filesystem::path& instance_dir, const std::filesystem::path& target,
                                  const instance::InstanceMeta& meta, const ExportOptions& options,
                                  const std::vector<ContentFolder>& folders);

// The whole export: content folders hashed, linked through the catalogue in
// the Modrinth format (one lookup per folder; a failed lookup stores the
// folder's files), then the archive written.
asio::awaitable<ExportResult> write_export(std::filesystem::path instance_dir, std::filesystem::path target,
                                           modrinth::Catalogue catalogue, instance::InstanceMeta meta,
                                           ExportOptions options);

}  // namespace tw::exports
