/*
 * Copies an instance's mods into numbered backup folders and puts such a copy back. A backup is
 * built on disk first, files and then snapshot, and enters the record's list only when complete;
 * pruning follows. A restore first makes a backup of the present state through the same
 * `backup_mods`, then empties `mods`, copies the saved files in and swaps the identities.
 * `rollback_instance_mods` wraps that in the record lock and does the saving; the other functions
 * change the record in memory.
 */
#include "content/backups.hpp"

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "files/atomic_write.hpp"
#include "files/data_dir.hpp"
#include "files/record_file.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "record/record.hpp"

namespace tw::content {

namespace fs = std::filesystem;

namespace {

// Keys with this prefix are what a backup saves and a restore replaces; entries of other kinds are
// left alone by both.
constexpr std::string_view kModsPrefix = "mods/";

bool is_listed(const instance::InstanceMeta& meta, std::string_view id) {
  for (const auto& b : meta.mods_backups)
    if (b.id == id) return true;
  return false;
}

// A code of 0 would read as success in the message, so it becomes EIO.
[[noreturn]] void throw_ec(const std::error_code& ec) { throw sys_error(ec.value() != 0 ? ec.value() : EIO); }

// The entries directly inside `folder`, as (name, status without following links).
std::vector<std::pair<std::string, fs::file_status>> entries_of(const fs::path& folder, std::error_code& ec) {
  std::vector<std::pair<std::string, fs::file_status>> out;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    // An entry whose status cannot be read is left out without ending the listing, which is why it
    // has an error code of its own.
    if (status_ec) continue;
    out.emplace_back(it->path().filename().string(), status);
  }
  return out;
}

// A fresh folder for the backup: its own id even when two backups share a
// millisecond, or an unlisted folder of a failed backup holds the name.
std::string reserve_backup_dir(const fs::path& root, const instance::InstanceMeta& meta, std::uint64_t at_ms) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw_ec(ec);
  const std::string stem = fmt::format("mods-{}", at_ms);
  // With `at_ms` 5000 the names tried are "mods-5000", "mods-5000-2", "mods-5000-3". A listed id
  // is passed over even when its folder is gone, since two entries with one id could not be told
  // apart.
  for (unsigned n = 1;; ++n) {
    std::string id = n == 1 ? stem : fmt::format("{}-{}", stem, n);
    if (is_listed(meta, id)) continue;
    errno = 0;
    if (platform::create_directory(root / id)) return id;
    // A name already taken leads to the next number. Any other error would come back for every
    // number, so it ends the loop.
    if (errno != 0 && errno != EEXIST) throw sys_error(errno);
  }
}

std::string snapshot_text(const instance::InstanceMeta& meta) {
  std::map<std::string, instance::ContentRef> mods;
  for (const auto& [key, ref] : meta.content)
    if (key.starts_with(kModsPrefix)) mods.emplace(key, ref);
  return record::write_json(mods, record::Style::pretty);
}

}  // namespace

void prune_mods_backups(const fs::path& instance_dir, instance::InstanceMeta& meta,
                        const std::optional<std::string>& spared) {
  const fs::path root = backups_dir(instance_dir);
  auto& list = meta.mods_backups;
  while (list.size() > kKeptBackups) {
    auto victim = list.begin();
    if (spared) {
      while (victim != list.end() && victim->id == *spared) ++victim;
      // Only spared entries are left, so the list stays over the limit; going on would erase the
      // end iterator.
      if (victim == list.end()) return;
    }
    // Copied before the erase, which destroys the entry the id is needed from.
    const std::string id = victim->id;
    list.erase(victim);
    // The id comes from the record and is about to name a tree to delete. One such as "../x" would
    // lead out of the backups folder, so only its entry is dropped.
    if (!files::is_plain_component(id)) continue;
    platform::remove_tree(root / id);
  }
}

fs::path backups_dir(const fs::path& instance_dir) { return instance_dir / ".tarnwick" / "backups"; }

instance::ModsBackup backup_mods(const fs::path& instance_dir, instance::InstanceMeta& meta, std::string reason,
                                 const std::optional<std::string>& spared, const Clock& clock) {
  const std::int64_t now = clock.unix_ms();
  // A clock before 1970 gives a negative number, which would wrap to a huge one in the unsigned
  // type; -5 becomes 0.
  const std::uint64_t at_ms = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  const fs::path root = backups_dir(instance_dir);
  const std::string id = reserve_backup_dir(root, meta, at_ms);
  const fs::path copies = root / id / "mods";
  errno = 0;
  if (!platform::create_directory(copies)) throw sys_error(errno != 0 ? errno : EEXIST);

  instance::ModsBackup backup{id, at_ms, std::move(reason), 0, 0};
  const fs::path mods = instance_dir / "mods";
  std::error_code list_ec;
  for (const auto& [name, status] : entries_of(mods, list_ec)) {
    if (!fs::is_regular_file(status) || files::is_launcher_jar(name)) continue;
    std::error_code ec;
    fs::copy_file(mods / name, copies / name, fs::copy_options::overwrite_existing, ec);
    std::uint64_t size = 0;
    // Measured on the copy, so `bytes` is what the backup holds even if the source changes
    // meanwhile.
    if (!ec) size = fs::file_size(copies / name, ec);
    if (ec) throw sys_error(ec.value(), fmt::format("back up {}", name));
    ++backup.files;
    backup.bytes += size;
  }
  files::write_atomic(root / id / "tarnwick-content.json", snapshot_text(meta));

  // Appended last in the list, so pruning reaches the older entries first: a sixth entry pushes
  // out the first one that is not spared.
  meta.mods_backups.push_back(backup);
  prune_mods_backups(instance_dir, meta, spared);
  return backup;
}

instance::ModsBackup restore_mods_backup(const fs::path& instance_dir, instance::InstanceMeta& meta,
                                         std::string_view backup_id,
                                         const std::function<void(const instance::InstanceMeta&)>& listed,
                                         const Clock& clock) {
  // The id must be both a plain name and listed before it becomes part of a path.
  if (!files::is_plain_component(backup_id) || !is_listed(meta, backup_id)) throw Error(std::string(kBackupGone));
  const fs::path source = backups_dir(instance_dir) / std::string(backup_id);
  std::error_code ec;
  if (!fs::is_directory(source / "mods", ec)) throw Error(std::string(kBackupFolderMissing));

  // The backup made next could push this one out: with five listed and this the oldest, pruning
  // would delete it before its files are copied back.
  const std::string spared(backup_id);
  instance::ModsBackup before = backup_mods(instance_dir, meta, "Before rollback", spared, clock);
  // Listed before the user's files leave `mods`: a restore that fails below
  // leaves them in a backup the page can offer.
  listed(meta);

  const fs::path mods = instance_dir / "mods";
  fs::create_directories(mods, ec);
  if (ec) throw_ec(ec);
  // The whole listing is taken before the first delete, so the folder is not changed while it is
  // being walked.
  auto present = entries_of(mods, ec);
  if (ec) throw_ec(ec);
  for (const auto& [name, status] : present) {
    // The same test as in `backup_mods`, and the two must stay alike: a file deleted here but not
    // copied there would be lost.
    if (!fs::is_regular_file(status) || files::is_launcher_jar(name)) continue;
    errno = 0;
    if (!platform::remove_file(mods / name)) throw sys_error(errno != 0 ? errno : EIO, fmt::format("remove {}", name));
  }
  auto saved = entries_of(source / "mods", ec);
  if (ec) throw_ec(ec);
  for (const auto& [name, status] : saved) {
    // Only regular files are opened here: a folder or a device put in by hand stops the restore.
    std::error_code copy_ec;
    if (!fs::is_regular_file(status))
      copy_ec = std::make_error_code(fs::is_directory(status) ? std::errc::is_a_directory : std::errc::invalid_argument);
    else
      fs::copy_file(source / "mods" / name, mods / name, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) throw sys_error(copy_ec.value(), fmt::format("restore {}", name));
  }

  // Reached only after every file is back, so a failed copy leaves the identities in `meta` as
  // they were. The cached hashes describe the deleted files and are not refilled.
  std::erase_if(meta.content, [](const auto& e) { return e.first.starts_with(kModsPrefix); });
  std::erase_if(meta.hash_cache, [](const auto& e) { return e.first.starts_with(kModsPrefix); });
  try {
    const std::string text = files::read_record_file(source / "tarnwick-content.json");
    // Parsed into a map of its own first, so a snapshot that breaks off halfway adds no entries.
    auto snapshot = record::read_json<std::map<std::string, instance::ContentRef>>(text);
    for (auto& [key, ref] : snapshot) meta.content[key] = std::move(ref);
  } catch (const Error&) {
    // Without a readable snapshot the restored files wait for identification.
  }
  return before;
}

instance::ModsBackup rollback_instance_mods(instance::RecordLocks& locks, const fs::path& data_root,
                                            std::string_view id, std::string_view backup_id, const Clock& clock) {
  const fs::path folder = files::instance_dir(data_root, id);
  // Held until the function returns, so no other holder of this lock can change the record between
  // the read and the last write.
  auto held = locks.lock(id);
  instance::InstanceMeta meta = instance::read_instance_meta(folder);
  instance::ModsBackup before = restore_mods_backup(
      folder, meta, backup_id, [&](const instance::InstanceMeta& m) { instance::write_instance_meta(folder, m); },
      clock);
  // Skipped when the restore throws; the record saved by the callback then stays, with the new
  // backup listed and the old identities.
  instance::write_instance_meta(folder, meta);
  return before;
}

}  // namespace tw::content
