#pragma once
// The content list of an instance: its mods, resource packs and shader
// packs as the rows the page shows, with each file's SHA-1 from the record's
// hash cache while the file's size and modification time still match, and
// its title from the catalogue identity or the jar's own metadata. Also the
// freezing of one row, which keeps update checks away from it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/thread_pool.hpp>

#include "content/mod_metadata.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "record/record.hpp"

namespace tw::content {

// One row of the content list.
struct ContentEntry {
  instance::ContentKind kind = instance::ContentKind::mod;
  std::string file;  // the full name, ".disabled" included when off
  bool enabled = true;
  std::uint64_t size = 0;
  std::string sha1;  // empty for a folder pack
  std::string title;
  std::string version;  // empty when none is known
  std::optional<std::string> icon_url;
  std::optional<std::string> project_id;  // none exactly when there is no catalogue identity
  bool frozen = false;

  bool operator==(const ContentEntry&) const = default;
};
TW_RECORD(ContentEntry, TW_REQ(kind), TW_REQ(file), TW_REQ(enabled), TW_REQ(size), TW_REQ(sha1), TW_REQ(title),
          TW_REQ(version), TW_OPT(icon_url), TW_OPT(project_id), TW_REQ(frozen))

// The rows of the instance's `mods` (".jar"), `resourcepacks` and
// `shaderpacks` (".zip"), each name possibly with ".disabled", sorted by
// title (full Unicode lower case, compared as bytes; a stable sort, so equal
// titles keep folder order). Only regular files count: folders, links and
// anything else are passed over, and so are the launcher's own jars; but a
// folder pack in `resourcepacks` or `shaderpacks` (`is_folder_pack`, any
// name) is a row too,
// its size everything inside it and its `sha1` empty. A
// folder that cannot be listed adds nothing. Digests missing from
// `meta.hash_cache` or stale there are computed (the file read in pieces)
// and put into `meta.hash_cache`; nothing is written to disk. A jar's title
// and version come from `cache`, the jar readings `scan_mod_jars` shares, so an
// unchanged jar is not opened again. A file that cannot be read for its
// digest fails the whole listing with the system's message (the first such
// file in folder order). Digests and titles still to read are read on the
// calling thread and, given `pool` (the blocking pool the caller runs on),
// on up to all but one of the machine's cores at once.
std::vector<ContentEntry> list_instance_content(ModMetadataCache& cache, const std::filesystem::path& instance_dir,
                                                instance::InstanceMeta& meta, asio::thread_pool* pool = nullptr);

// The content list of instance `id` in `data_root`: the record is read, the
// listing runs with no lock held, and only when it computed new digests is
// the record re-read under the instance's lock, given those entries and
// written back, so changes made meanwhile stay.
std::vector<ContentEntry> list_content(ModMetadataCache& cache, instance::RecordLocks& locks,
                                       const std::filesystem::path& data_root, std::string_view id,
                                       asio::thread_pool* pool = nullptr);

// The frozen key of a row: its project id when it has one, else its file
// name less every trailing ".disabled".
std::string frozen_key(const std::optional<std::string>& project_id, std::string_view file);

// Freezes (or unfreezes) one row of instance `id`: every copy of its key
// leaves the record's `frozen` list and, to freeze, the key goes to the end.
// The record is read, changed and written under the instance's lock. `file`
// is the row's file in its folder, so a name that is not one plain file name
// fails with "bad file name: {}" and the record is not touched.
void set_frozen_key(instance::RecordLocks& locks, const std::filesystem::path& data_root, std::string_view id,
                    const std::optional<std::string>& project_id, std::string_view file, bool frozen);

}  // namespace tw::content
