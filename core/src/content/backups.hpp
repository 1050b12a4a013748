#pragma once
// Mods backups: a copy of the user's files in an instance's `mods` folder,
// with the catalogue identities recorded for them, kept in the instance
// folder under `.tarnwick/backups/<id>/` and listed in the record (oldest
// first, at most five), and the rollback that puts one back.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"

namespace tw::content {

inline constexpr std::size_t kKeptBackups = 5;
inline constexpr std::string_view kBackupGone = "That backup no longer exists.";
inline constexpr std::string_view kBackupFolderMissing = "The backup folder is missing.";

// `.tarnwick/backups` of the instance folder.
std::filesystem::path backups_dir(const std::filesystem::path& instance_dir);

// Copies every regular file directly inside `mods` (on or off, the
// launcher's own jars never) into a new backup with the snapshot
// `tarnwick-content.json` of the record's "mods/" identities, appends its
// entry to `meta.mods_backups` and prunes the list to five, oldest first,
// never the `spared` one, deleting a pruned backup's folder only when its id
// is one plain name. The id is "mods-{ms}" from the clock, with "-2", "-3",
// ... when that name is taken. Errors: the system's message when the folder
// cannot be made, "back up {name}" over it when a copy fails, the writer's
// error for the snapshot; the record is then unchanged. `meta` is changed in
// memory only.
instance::ModsBackup backup_mods(const std::filesystem::path& instance_dir, instance::InstanceMeta& meta,
                                 std::string reason, const std::optional<std::string>& spared,
                                 const Clock& clock = system_clock());

// Prunes `meta.mods_backups` to five, oldest first, never the `spared` one,
// deleting a pruned backup's folder only when its id is one plain name.
void prune_mods_backups(const std::filesystem::path& instance_dir, instance::InstanceMeta& meta,
                        const std::optional<std::string>& spared);

// Puts listed backup `backup_id` back: a "Before rollback" backup first
// (which `listed` is given the record with, to save it before anything of
// `mods` goes), then the user's files of `mods` deleted and the backup's
// copied in, and the record's "mods/" `content` and `hash_cache` entries
// replaced by the snapshot (taken whole or not at all). Returns the "Before
// rollback" entry. Errors: `kBackupGone`, `kBackupFolderMissing` (nothing
// changed), the backup's errors, "remove {}" and "restore {}" over the
// system's message. `meta` is changed in memory.
instance::ModsBackup restore_mods_backup(const std::filesystem::path& instance_dir, instance::InstanceMeta& meta,
                                         std::string_view backup_id,
                                         const std::function<void(const instance::InstanceMeta&)>& listed,
                                         const Clock& clock = system_clock());

// The rollback of instance `id` in `data_root`, under the record's lock
// from the read to the last write: the record is written once the "Before
// rollback" backup is made and again when the restore succeeded.
instance::ModsBackup rollback_instance_mods(instance::RecordLocks& locks, const std::filesystem::path& data_root,
                                            std::string_view id, std::string_view backup_id,
                                            const Clock& clock = system_clock());

}  // namespace tw::content
