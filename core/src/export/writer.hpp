#pragma once
// Turning one instance into one archive another launcher, or this one, can
// rebuild it from: a Modrinth pack, a CurseForge pack, a MultiMC instance,
// the launcher's own pack, or a plain copy of the chosen game files.
// Entries are written by `files::ZipWriter`, so the same instance gives the
// same bytes; each file is streamed into the archive's temporary beside the
// target as it is read (memory stays near one piece whatever the instance's
// size), and the temporary replaces the target only when complete, so a
// failed export leaves the file that was there untouched. A chosen folder or
// file reached through a link is taken only when the link stays among the
// instances; FIFOs, sockets and devices are never read. Both are named in
// the result's notes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json_fwd.hpp>

#include "files/zip_writer.hpp"
#include "instance/file_choice.hpp"
#include "instance/meta.hpp"
#include "leftovers/leftovers.hpp"
#include "modrinth/client.hpp"
#include "packs/pack_kind.hpp"
#include "record/record.hpp"

namespace tw::exports {

// The game files to take (the choice the import holds too) and the archive.
struct ExportOptions : instance::GameFileChoice {
  std::string format;  // "mrpack", "curseforge", "multimc", "tarnwick"; anything else: plain archive
  std::string version;
  std::string summary;
};
TW_RECORD(ExportOptions, TW_REQ(format), TW_GAME_FILE_CHOICE, TW_DEF(version), TW_DEF(summary))

// What an export did, as the page reads it (keys in byte order).
struct ExportResult {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t linked = 0;
  std::uint64_t bundled = 0;
  std::vector<std::string> bundled_mods;
  // What was left out and why, one sentence each.
  std::vector<std::string> notes;
};
TW_RECORD(ExportResult, TW_REQ(path), TW_REQ(bytes), TW_REQ(linked), TW_REQ(bundled), TW_REQ(bundled_mods),
          TW_REQ(notes))
TW_KEYS_WRITTEN_SORTED(ExportResult)

// The kind of archive `format` asks for: mrpack, curseforge, multimc or
// tarnwick by their own words, any other text the plain archive (zip).
formats::PackKind export_kind(std::string_view format);

// Whether an export's `target` would be written into the data folder: by its
// path (`files::inside_folder`), or because the folder it goes into is the data
// folder or one inside it as the folders themselves say (a bind mount or
// another spelling of the data folder that no path text shows), or because
// the folders cannot prove it outside (a mount of the data folder's disk met
// on the way up, as a bind of one instance is). A folder that cannot be
// opened is left to the export, which then fails there.
bool target_in_data_folder(const std::filesystem::path& target, const std::filesystem::path& data_dir);
// Fails where `target_in_data_folder` holds: "{target} is inside the
// launcher's data folder" where that is known, else "{target} cannot be told
// apart from the launcher's data folder: its folder is a mount that may lead
// into it".
void refuse_target_in_data_folder(const std::filesystem::path& target, const std::filesystem::path& data_dir);

// The letters and digits (in the Unicode sense), blanks, "-" and "_" of
// `name`, in order; everything else is dropped. No trimming.
std::string sanitize_export_name(std::string_view name);

// The entries of content folder `folder` an export takes: none ending
// ".disabled", and in "mods" none of the launcher's own jars.
std::vector<std::string> exportable_entries(std::vector<std::string> names, std::string_view folder);

// One entry `name` holding `value` as pretty JSON (keys in byte order).
void zip_write_entry(files::ZipWriter& zip, std::string_view name, const nlohmann::json& value);

// One exportable file of a content folder.
struct ContentFile {
  std::filesystem::path file;  // its own name, read by it whatever its bytes
  std::string name;            // the name as text (lossy), for entries and notes
  std::string sha1;            // Modrinth format only; empty otherwise
};

// The plain, exportable files of one content folder, in listing order.
struct ContentFolder {
  std::string folder;  // "mods", "resourcepacks" or "shaderpacks"
  std::filesystem::path place;  // where it is read (a link among the instances followed); empty: left out
  std::vector<ContentFile> files;
  std::map<std::string, modrinth::Version> known;  // the catalogue's answer by SHA-1
  std::vector<std::string> notes;
};

// The chosen content folders, hashed (streaming) in the Modrinth format,
// the only one that uses the digests. A file that cannot be read there fails
// with the system's message alone.
std::vector<ContentFolder> read_content_folders(const std::filesystem::path& instance_dir,
                                                const ExportOptions& options);

// Writes the archive from folders already hashed and looked up (`known`
// filled or empty) and returns what it did. Fails with "create {target}"
// over the system's message when the target cannot be written, and over
// "not a regular file" when something else has its name (a FIFO, a link, a
// folder), which is left as it is. With `temporaries`, the list of export
// temporaries of the data folder: a target that is the very file (device
// and inode) of anything below that folder's instances is never replaced:
// "{target} is the same file as {that file} in the launcher's data folder";
// and the archive's temporary is listed there while it is written, so a
// start after a crash removes it from the user's folder. With `helpers`,
// files are read and deflated on that many threads of the archive's own
// besides this one (`ZipWriter::deflate_ahead`), with the same bytes in the
// end.
ExportResult write_export_archive(const std::filesystem::path& instance_dir, const std::filesystem::path& target,
                                  const instance::InstanceMeta& meta, const ExportOptions& options,
                                  const std::vector<ContentFolder>& folders,
                                  leftovers::TemporariesList* temporaries = nullptr, unsigned helpers = 0);

// The whole export: content folders hashed, linked through the catalogue in
// the Modrinth format (one lookup per folder; a failed lookup stores the
// folder's files), then the archive written. The hashing runs on `pool`; the
// archive is written on a thread of the export's own with a helper thread
// for each other core the process may run on, as the writer waits for its
// helpers, which no thread of a shared pool may do. Only the lookups and
// the end of the writing wait here.
asio::awaitable<ExportResult> write_export(asio::thread_pool& pool, std::filesystem::path instance_dir,
                                           std::filesystem::path target,
                                           modrinth::Catalogue catalogue, instance::InstanceMeta meta,
                                           ExportOptions options, leftovers::TemporariesList* temporaries = nullptr);

}  // namespace tw::exports
