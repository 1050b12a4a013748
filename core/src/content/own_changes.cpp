/*
 * Replays onto an instance record the difference between two snapshots of it, a three-way merge
 * where an entry equal in `before` and `after` leaves the record's own value alone.
 * `keep_own_changes` runs the merge inside `update_instance_meta`, and `apply_own_changes` edits
 * the record it is handed in place. Content and hash entries are merged first, then managed names,
 * and backups come last because pruning must see the finished list.
 */
#include "content/own_changes.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "files/data_dir.hpp"
#include "content/backups.hpp"

namespace tw::content {
namespace {

// With `before` {a:1, b:2}, `after` {a:1, b:3, c:4} and `now` {a:9, b:2}, the result is {a:9, b:3,
// c:4}: `a` was not touched by the work, so the 9 survives. Where both sides changed a key, the
// value from `after` wins.
template <class Map>
void apply_map_changes(Map& now, const Map& before, const Map& after) {
  for (const auto& [key, value] : after) {
    auto was = before.find(key);
    if (was == before.end() || !(was->second == value)) now[key] = value;
  }
  for (const auto& [key, value] : before)
    if (!after.contains(key)) now.erase(key);
}

bool has_backup(const std::vector<instance::ModsBackup>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& b) { return b.id == id; });
}

}  // namespace

void apply_own_changes(instance::InstanceMeta& m, const std::filesystem::path& instance_dir,
                       const instance::InstanceMeta& before, const instance::InstanceMeta& after) {
  apply_map_changes(m.content, before.content, after.content);
  apply_map_changes(m.hash_cache, before.hash_cache, after.hash_cache);
  // The merge above misses a digest that both snapshots still hold, or one written to the record
  // meanwhile, so it is erased by key here.
  for (const auto& [key, ref] : before.content)
    if (!after.content.contains(key)) m.hash_cache.erase(key);
  for (const auto& dropped : before.managed)
    if (std::find(after.managed.begin(), after.managed.end(), dropped) == after.managed.end())
      std::erase(m.managed, dropped);
  for (const auto& backup : before.mods_backups)
    if (!has_backup(after.mods_backups, backup.id))
      std::erase_if(m.mods_backups, [&](const auto& b) { return b.id == backup.id; });
  std::optional<std::string> added;
  // Checking `m` as well keeps an id from being listed twice when the record already holds it.
  // `added` ends as the last backup appended, the one the prune must keep.
  for (const auto& backup : after.mods_backups)
    if (!has_backup(before.mods_backups, backup.id) && !has_backup(m.mods_backups, backup.id)) {
      m.mods_backups.push_back(backup);
      added = backup.id;
    }
  // Backups made meanwhile (a rollback's) and the work's own would
  // otherwise add up past the five kept; the work's newest one stays.
  if (added) content::prune_mods_backups(instance_dir, m, added);
}

instance::InstanceMeta keep_own_changes(instance::RecordLocks& locks, const std::filesystem::path& data_root,
                                        std::string_view id, const instance::InstanceMeta& before,
                                        const instance::InstanceMeta& after) {
  return instance::update_instance_meta(locks, data_root, id, [&](instance::InstanceMeta& m) {
    apply_own_changes(m, files::instance_dir(data_root, id), before, after);
  });
}

}  // namespace tw::content
