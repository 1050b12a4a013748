#pragma once
// Writing back what a long piece of work did to a copy of an instance
// record. The work reads the record, changes its copy while it downloads or
// copies files, and at its end the record is read again under the
// instance's lock and given only the work's own changes, so whatever the
// user changed meanwhile (a favourite, a freeze, a rename) stays.

#include <filesystem>
#include <string_view>

#include "instance/meta.hpp"
#include "instance/record_lock.hpp"

namespace tw::content {

// The changes from `before` to `after` applied to the record of instance
// `id` as it is now, under its lock, and written; the record as written.
// Applied: `content` and `hash_cache` entries added, changed or removed (a
// removed `content` entry takes its `hash_cache` entry with it), `managed`
// names dropped, `mods_backups` entries added (at the end, in order) or
// removed (by id), the list then pruned to five as a backup does, never the
// work's newest one. Blocking; a failed read or write passes its error on.
instance::InstanceMeta keep_own_changes(instance::RecordLocks& locks, const std::filesystem::path& data_root,
                                        std::string_view id, const instance::InstanceMeta& before,
                                        const instance::InstanceMeta& after);

// The same changes applied to `now`, the record as read under the lock by a
// caller that changes more in the same write; `instance_dir` is the folder
// whose backups a prune removes.
void apply_own_changes(instance::InstanceMeta& now, const std::filesystem::path& instance_dir,
                       const instance::InstanceMeta& before, const instance::InstanceMeta& after);

}  // namespace tw::content
