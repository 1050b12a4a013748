#pragma once
// Naming rules for an instance's content files (mods, resource packs,
// shader packs): which folder holds a kind, which names are safe to use as
// one file inside it, and the key under which the record remembers a file
// whether it is switched on or off. Also the removal of one content file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "files/page_path.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "platform/file_tree.hpp"

namespace tw::content {

// A rename refused with EBUSY: the file or folder is a mount point (a folder
// pack bound there from elsewhere) or otherwise held by the system, which
// no switch or move can change.
inline constexpr std::string_view kCannotMove =
    "{} is a mount point or in use by the system and cannot be moved.";

// A file is switched off by this suffix.
inline constexpr std::string_view kDisabledSuffix = ".disabled";

// "mods", "resourcepacks" or "shaderpacks".
std::string_view kind_folder(instance::ContentKind kind);

// The longest file name the system takes, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Fails with "bad file name: {name}" (a `files::RefusedText`) unless `name`
// is one plain file name (`files::is_plain_file_name`): not empty, not "." or
// "..", no '/', '\' or ':', no control character below U+0080, at most
// `kMaxFileNameBytes` bytes. A longer name is shown by its first 64
// characters and "…".
void check_file_name(std::string_view name);

// A content file's name as a command reads it from the page: refused as
// `check_file_name` refuses, before the command does anything.
class FileName : public std::string {
 public:
  FileName() = default;
  explicit FileName(std::string name) : std::string(std::move(name)) {}
};

// `file_name` less one trailing ".disabled" (exact, case-sensitive).
std::string_view base_name(std::string_view file_name);

// The kind's folder, "/", and `file_name` less one trailing ".disabled".
std::string content_key(instance::ContentKind kind, std::string_view file_name);

// Two projects aiming at one file name would overwrite each other's file and
// leave the record naming the wrong one: the projects, then the content key.
inline constexpr std::string_view kSameFileName =
    "The projects {} and {} both install {}; only one of them can be in the instance.";

// Whether the entry at `path` (as bytes), named `name`, of the kind's folder
// and of `node` kind as it is itself (a link not followed) is content of that
// kind: a regular file named for the kind (".jar" for mods, ".zip" for packs,
// ".disabled" after it or not; launcher jars in `mods` not), or, outside
// `mods`, a folder pack (`is_folder_pack`). The one rule of what is there:
// the listing shows these entries and only these.
bool is_content_entry(instance::ContentKind kind, const std::string& path, std::string_view name,
                      platform::NodeKind node);

// A content entry (`is_content_entry`) is there under either name of the
// file the record keeps under `key` (switched on or off). A record whose
// file is gone under both names (trashed, or deleted by hand), or is no
// longer content the listing shows, neither makes its project installed nor
// holds the name against another project.
bool content_file_present(const std::filesystem::path& instance_dir, std::string_view key);

// Takes out of instance `id`'s record, under its lock, the content entries
// (with their hash cache entries) that a run now gone planned
// (instance/content_plan.hpp) and whose file is proven absent: no name in
// the folder of its kind is the planned one in any spelling (case, Unicode
// composition, ".disabled" suffixes in any number and case), and that folder
// is the very one the plan was made in (or, for a plan made through a link
// in the folder's place, the one that link still leads to). Then removes
// each gone run's plan whose entries are all settled. An entry no gone run
// planned, or one this run's jobs plan too, stays; so does one whose folder
// is missing, replaced (an empty mount point) or a link. A plan whose
// folders cannot be found again (the instance's own folder is another one:
// a copy of the data folder) or that recorded none is settled by the folder
// as it is: a readable folder holding no spelling of the name drops the
// entry, anything else keeps it. Only for the start-up sweep, which holds
// the data folder's lock: another run's token is then a gone run's. True
// when the record changed; a record that cannot be read or written is left
// as it is. Never fails.
bool drop_unplaced_entries(instance::RecordLocks& locks, const std::filesystem::path& data_root,
                           std::string_view id) noexcept;

// The key under which a file without a catalogue identity is frozen: the
// name less every trailing ".disabled".
std::string_view frozen_name_key(std::string_view file_name);

// A pack the game loads from a folder: in `resourcepacks` a folder (not a
// link) holding `pack.mcmeta` as a regular file, in `shaderpacks` one holding
// a `shaders` folder (neither a link). Listed, switched and removed like a
// zip of that kind, under the folder's name; never a mod.
bool is_folder_pack(instance::ContentKind kind, const std::filesystem::path& path);

// Deletes `file_name` (its whole name, ".disabled" included) from the kind's
// folder and forgets its `content` and `hash_cache` entries. A folder pack
// in `resourcepacks` goes to the Trash whole instead (as
// `recycle_instance_file`, with its texts). A refused name fails with "bad
// file name: {}"; a failed delete with "remove {name}" over the system's
// message, the record unchanged.
void remove_content_file(const std::filesystem::path& instance_dir, instance::InstanceMeta& meta,
                         instance::ContentKind kind, std::string_view file_name);

}  // namespace tw::content

template <>
struct tw::record::Codec<tw::content::FileName> {
  static void read(Parser& p, tw::content::FileName& out);
  static void write(Writer& w, const tw::content::FileName& v) { encode<std::string>(w, v); }
};
