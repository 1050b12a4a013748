#pragma once
// Applying the rows an update check found: one content file replaced by its
// newest build (downloaded with its SHA-512 checked, a switched-off file kept
// off, the new identity recorded), and the two jobs of the page, one that
// backs `mods` up first and goes on past a failed row, and one that stops at
// the first failure.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/clock.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "content/updates.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"

namespace tw::content {

// Replaces `row`'s file by the newest build's chosen file. Errors: "update
// has no file", "bad file name: {}", "update file has no sha512",
// `kSameFileName` when the new name is another project's file, "A folder
// named {} is in the way; remove it first." for a folder under the
// switched-off name the update needs, and the
// download's error with nothing changed; the switch-off (which replaces a
// stale file of the switched-off name) fails only with the rename's error,
// after the new file is in place and the old records are gone; "remove
// {old}" over the system's message when the old file could not be deleted, after the update
// has taken effect (the old file then stays beside the new one). `meta` is
// changed in memory; the switch-off renames under instance `id`'s record
// lock (`instance_dir` is its folder). `pool`, `locks` and `progress` must
// outlive the wait.
asio::awaitable<void> apply_mod_update(http::HttpClient client, asio::thread_pool& pool, instance::RecordLocks& locks,
                                       std::string id, std::filesystem::path instance_dir,
                                       instance::InstanceMeta& meta, ModUpdate row, report::JobProgress& progress);

// The result keys of the update-all job, each object's keys in byte order.
struct BackupDone {
  std::uint64_t at_ms = 0;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::string id;
  std::string reason;
};
TW_RECORD(BackupDone, TW_REQ(at_ms), TW_REQ(bytes), TW_REQ(files), TW_REQ(id), TW_REQ(reason))

struct FailedRow {
  std::string error;
  std::string title;
};
TW_RECORD(FailedRow, TW_REQ(error), TW_REQ(title))

struct UpdatedRow {
  std::string from;
  std::string title;
  std::string to;
};
TW_RECORD(UpdatedRow, TW_REQ(from), TW_REQ(title), TW_REQ(to))

struct UpdateAllResult {
  BackupDone backup;
  std::vector<FailedRow> failed;
  std::string instance_id;
  std::vector<UpdatedRow> updated;
};
TW_RECORD(UpdateAllResult, TW_REQ(backup), TW_REQ(failed), TW_REQ(instance_id), TW_REQ(updated))

struct ApplyUpdatesResult {
  std::string instance_id;
};
TW_RECORD(ApplyUpdatesResult, TW_REQ(instance_id))

// "{n} item" or "{n} items".
std::string items_text(std::size_t n);

// What both jobs work on.
struct UpdateJob {
  http::HttpClient client;
  std::filesystem::path data_root;
  std::string id;
  std::vector<ModUpdate> rows;
};

// Backs `mods` up ("Before updating {n} item{s}"), then applies every row,
// a failed row landing in `failed`. The record is written after the backup
// and after each row, each time with only the job's own changes, so what
// others change meanwhile stays. A failed read, backup or write ends it.
asio::awaitable<UpdateAllResult> update_all_task(UpdateJob job, asio::thread_pool& pool,
                                                 instance::RecordLocks& locks,
                                                 std::shared_ptr<report::JobProgress> progress,
                                                 const Clock& clock = system_clock());

// Applies the rows in order without a backup; the first failure ends it.
// The record is written after each applied row, with only its own changes.
asio::awaitable<ApplyUpdatesResult> apply_updates_task(UpdateJob job, asio::thread_pool& pool,
                                                       instance::RecordLocks& locks,
                                                       std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::content
