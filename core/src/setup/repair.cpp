/*
 * Repairs an instance in a fixed order: archives cleared, game files installed, client mods
 * synced, mod jars scanned, record written. The sync works on a copy of the record, and the
 * difference between the copy and its starting point is what the final locked update carries over.
 * Blocking steps run on the job's pool one after another.
 */
#include "setup/repair.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "async/await.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "content/own_changes.hpp"
#include "files/data_dir.hpp"
#include "files/zip_reader.hpp"
#include "instance/meta.hpp"
#include "platform/file_tree.hpp"

namespace tw::setup {
using instance::InstanceMeta;
using instance::InstanceSpec;
namespace {

namespace fs = std::filesystem;

// Constructing the reader is the whole test. Every standard exception, a failed open included,
// counts as unreadable, so one bad file does not end the scan.
bool readable_zip(const fs::path& file) {
  try {
    files::RegularFile jar = files::RegularFile::open(file);
    // An empty file would read as an empty archive, but no jar is empty.
    if (jar.size() == 0) return false;
    const files::ZipReader archive(std::move(jar));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::vector<std::string> damaged_mod_jars(const fs::path& mods) {
  std::vector<std::string> damaged;
  for (const auto& entry : platform::list_readable_entries(mods)) {
    const std::string& raw = entry.name.native();
    // The raw name is compared, so "a.JAR" and "a.jar.disabled" are passed over; only the reported
    // name is converted to UTF-8.
    if (!raw.ends_with(".jar")) continue;
    if (!readable_zip(mods / entry.name)) damaged.push_back(text::lossy_utf8(raw));
  }
  return damaged;
}

asio::awaitable<RepairResult> repair_instance_task(RepairJob job, std::shared_ptr<report::JobProgress> progress) {
  // `blocking`, `content` and `locks` are dereferenced without a check, so the caller must set all
  // three; `locks` is null by default.
  asio::thread_pool& pool = *job.services.blocking;
  const fs::path folder = files::instance_dir(job.data_dir, job.id);
  auto clear_archives = [folder] { platform::remove_tree(folder / ".cache" / "appcds"); };
  co_await async::run_blocking(pool, clear_archives);

  const InstanceSpec spec = co_await version::install_instance_files(job.services, job.data_dir, folder, *progress);

  report::set_job_stage(*progress, "Checking Tarnwick Client");
  auto read = [folder] { return instance::read_instance_meta(folder); };
  const InstanceMeta before = co_await async::run_blocking(pool, read);
  // `before` must stay untouched: it is the base against which the sync's changes are told from
  // those made elsewhere.
  InstanceMeta synced = before;
  co_await client::sync_client_mods(job.client, folder, synced, progress, job.client_jar, *job.content);

  // Scanned after the sync, so the result describes the jars as the sync left them.
  auto scan = [folder] { return damaged_mod_jars(folder / "mods"); };
  RepairResult result;
  result.broken_mods = co_await async::run_blocking(pool, scan);
  result.files = spec.index.size();

  auto write = [&] {
    instance::update_instance_meta(*job.locks, job.data_dir, job.id, [&](InstanceMeta& now) {
      content::apply_own_changes(now, folder, before, synced);
      now.last_crash.reset();
    });
  };
  co_await async::run_blocking(pool, write);
  co_return result;
}

}  // namespace tw::setup
