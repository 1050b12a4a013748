/*
 * Swaps content files for newer builds and keeps the instance's record in step with the folder.
 * Both jobs read the record once into a `JobRecord`, let `apply_mod_update` change its `meta` row
 * by row, and save through `write_job_record`, which compares that copy with the last saved state.
 * Within a row the order matters: checks first, then the download, then the old entry and file go,
 * and the new entry comes last. Record reads and writes block, so they run on `pool` while the
 * coroutine waits.
 */
#include "content/apply_updates.hpp"

#include <cerrno>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "async/await.hpp"
#include "base/error.hpp"
#include "content/own_changes.hpp"
#include "content/switch.hpp"
#include "download/engine.hpp"
#include "files/data_dir.hpp"
#include "content/backups.hpp"
#include "content/content_files.hpp"
#include "platform/fs.hpp"

namespace tw::content {

namespace fs = std::filesystem;

std::string items_text(std::size_t n) { return fmt::format("{} item{}", n, n == 1 ? "" : "s"); }

asio::awaitable<void> apply_mod_update(http::HttpClient client, asio::thread_pool& pool, instance::RecordLocks& locks,
                                       std::string id, fs::path instance_dir, instance::InstanceMeta& meta,
                                       ModUpdate row, report::JobProgress& progress) {
  const modrinth::VersionFile* chosen = modrinth::primary_file(row.version);
  if (chosen == nullptr) throw Error("update has no file");
  const modrinth::VersionFile file = *chosen;
  // Both names are joined to the folder further down, one to write and one to delete, so they are
  // checked before a path is built from either.
  check_file_name(file.filename);
  check_file_name(row.file);
  const auto sha512 = file.hashes.find("sha512");
  if (sha512 == file.hashes.end()) throw Error("update file has no sha512");
  const bool was_off = row.file.size() >= kDisabledSuffix.size() && row.file.ends_with(kDisabledSuffix);
  // Refused before anything is downloaded or removed: the new build would
  // write over another project's file and take over its record.
  const std::string old_key = content_key(row.kind, row.file);
  const std::string new_key = content_key(row.kind, file.filename);
  // A record of another project blocks the update only while its file is still there; an entry
  // whose file is gone is simply overwritten at the end. Equal keys mean the row replaces its own
  // file.
  if (auto held = meta.content.find(new_key);
      new_key != old_key && held != meta.content.end() && held->second.project_id != row.version.project_id &&
      content_file_present(instance_dir, new_key))
    throw make_error(kSameFileName, held->second.project_id, row.version.project_id, new_key);

  const fs::path folder = instance_dir / kind_folder(row.kind);
  // A folder under the switched-off name cannot be replaced: found only
  // after the download, the new build would stay switched on.
  if (was_off) {
    const std::string off_name = file.filename + std::string(kDisabledSuffix);
    std::error_code ec;
    // The status is taken without following links, so a link to a folder does not count as one. A
    // missing path is no error here: its type is just not a directory.
    if (fs::symlink_status(folder / off_name, ec).type() == fs::file_type::directory)
      throw make_error("A folder named {} is in the way; remove it first.", off_name);
  }
  std::vector<download::DownloadItem> items{{.size = file.size,
                                             .checksum = download::Checksum::sha512(sha512->second),
                                             .url = file.url,
                                             .path = folder / file.filename}};
  // Up to here neither `meta` nor an installed file has changed, so a throw from the checks or the
  // download needs no undoing.
  co_await download::download_files(std::move(client), pool, std::move(items), progress, 1);

  // Read before the erase below, because the old entry is where the new one gets its icon.
  std::optional<std::string> icon_url;
  if (auto old = meta.content.find(old_key); old != meta.content.end()) icon_url = old->second.icon_url;
  meta.content.erase(old_key);
  // The cached hash describes the old file. With an unchanged file name it would otherwise stay
  // under the new build's key.
  meta.hash_cache.erase(old_key);

  // Held back instead of thrown at once, so that the switch-off and the new entry still happen
  // when the old file cannot be deleted.
  std::optional<Error> not_removed;
  // With equal names the download has already taken the old file's place, and removing it here
  // would delete the new build.
  if (base_name(row.file) != file.filename) {
    // Cleared so that an error left by an earlier call is not reported; a failure that sets none
    // becomes EIO.
    errno = 0;
    if (!platform::remove_file(folder / row.file))
      not_removed = sys_error(errno != 0 ? errno : EIO, fmt::format("remove {}", row.file));
  }
  // The new build takes the place of whatever holds its switched-off name
  // (the old file itself when the names are equal).
  if (was_off)
    content::set_content_file_enabled(locks, id, instance_dir, row.kind, file.filename, false,
                                      content::WhenTaken::replace);

  instance::ContentRef ref;
  ref.project_id = row.version.project_id;
  ref.version_id = row.version.id;
  ref.version_number = row.version.version_number;
  ref.title = row.title;
  ref.icon_url = std::move(icon_url);
  ref.kind = row.kind;
  meta.content[new_key] = std::move(ref);
  if (not_removed) throw *not_removed;
}

namespace {

// The record as the job last wrote it, and the job's own copy.
struct JobRecord {
  // The baseline for the next save: what differs between it and `meta` is the job's own change.
  instance::InstanceMeta written;
  instance::InstanceMeta meta;
};

asio::awaitable<JobRecord> read_job_record(asio::thread_pool& pool, const UpdateJob& job) {
  auto read = [folder = files::instance_dir(job.data_root, job.id)] { return instance::read_instance_meta(folder); };
  instance::InstanceMeta meta = co_await async::run_blocking(pool, std::move(read));
  // Both copies start equal, so the first save carries only what the job did after this read.
  co_return JobRecord{meta, meta};
}

asio::awaitable<void> write_job_record(asio::thread_pool& pool, instance::RecordLocks& locks, const UpdateJob& job,
                                       JobRecord& record) {
  auto keep = [&locks, &job, &record] {
    content::keep_own_changes(locks, job.data_root, job.id, record.written, record.meta);
  };
  co_await async::run_blocking(pool, std::move(keep));
  // Moved forward only once the save succeeded; after a throw the baseline still matches the last
  // good save.
  record.written = record.meta;
}

}  // namespace

asio::awaitable<UpdateAllResult> update_all_task(UpdateJob job, asio::thread_pool& pool,
                                                 instance::RecordLocks& locks,
                                                 std::shared_ptr<report::JobProgress> progress, const Clock& clock) {
  const fs::path folder = files::instance_dir(job.data_root, job.id);
  JobRecord record = co_await read_job_record(pool, job);

  report::set_job_stage(*progress, "Backing up the mods folder");
  auto backing_up = [&folder, &record, &clock, n = job.rows.size()] {
    return backup_mods(folder, record.meta, "Before updating " + items_text(n), std::nullopt, clock);
  };
  const instance::ModsBackup backup = co_await async::run_blocking(pool, std::move(backing_up));
  // Saved before the first row, so the backup is already listed if the job ends early.
  co_await write_job_record(pool, locks, job, record);

  UpdateAllResult result;
  // Filled by position in `BackupDone`'s order, which is not the order `ModsBackup` is built in.
  result.backup = {backup.at_ms, backup.bytes, backup.files, backup.id, backup.reason};
  result.instance_id = job.id;
  const std::size_t n = job.rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ModUpdate& row = job.rows[i];
    report::set_job_stage_owned(*progress, fmt::format("Updating {} ({} of {})", row.title, i + 1, n));
    std::optional<std::string> error;
    try {
      co_await apply_mod_update(job.client, pool, locks, job.id, folder, record.meta, row, *progress);
    } catch (const std::exception& e) {
      // Only the row's own work is inside the try. A failed save below is not caught and ends the
      // job.
      error = error_text(e);
    }
    if (error) {
      // A row listed here may still have taken effect: a failed delete of the old file is thrown
      // after the new build is recorded.
      result.failed.push_back({*error, row.title});
    } else {
      result.updated.push_back({row.current, row.title, row.latest});
    }
    // Runs for failed rows too, since such a row may have changed `meta` before it threw.
    co_await write_job_record(pool, locks, job, record);
  }
  co_return result;
}

// Nothing is caught here, so a throw skips the remaining rows, while the rows before it are
// already saved.
asio::awaitable<ApplyUpdatesResult> apply_updates_task(UpdateJob job, asio::thread_pool& pool,
                                                       instance::RecordLocks& locks,
                                                       std::shared_ptr<report::JobProgress> progress) {
  const fs::path folder = files::instance_dir(job.data_root, job.id);
  JobRecord record = co_await read_job_record(pool, job);
  for (const ModUpdate& row : job.rows) {
    report::set_job_stage_owned(*progress, "Updating " + row.title);
    co_await apply_mod_update(job.client, pool, locks, job.id, folder, record.meta, row, *progress);
    // Each applied row is kept: a later failure must not leave new files
    // on disk that the record does not know.
    co_await write_job_record(pool, locks, job, record);
  }
  co_return ApplyUpdatesResult{job.id};
}

}  // namespace tw::content
