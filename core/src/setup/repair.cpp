#include "setup/repair.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "files/zip_reader.hpp"
#include "instance/meta.hpp"
#include "platform/file_tree.hpp"

namespace tw::setup {
using instance::InstanceMeta;
using instance::InstanceSpec;
namespace {

namespace fs = std::filesystem;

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

// The sync's own changes, laid over the record as it is now: entries it
// added, replaced or removed in `content` and `hash_cache`, ids it dropped
// from `managed`.
template <class Map>
void apply_map_changes(Map& now, const Map& before, const Map& after) {
  for (const auto& [key, value] : after) {
    auto it = before.find(key);
    if (it == before.end() || !(it->second == value)) now[key] = value;
  }
  for (const auto& [key, value] : before)
    if (!after.contains(key)) now.erase(key);
}

void apply_sync_changes(InstanceMeta& now, const InstanceMeta& before, const InstanceMeta& after) {
  apply_map_changes(now.content, before.content, after.content);
  apply_map_changes(now.hash_cache, before.hash_cache, after.hash_cache);
  for (const auto& id : before.managed)
    if (std::find(after.managed.begin(), after.managed.end(), id) == after.managed.end()) std::erase(now.managed, id);
}

}  // namespace

std::vector<std::string> damaged_mod_jars(const fs::path& mods) {
  std::vector<std::string> damaged;
  for (const auto& entry : platform::list_readable_entries(mods)) {
    const std::string& raw = entry.name.native();
    if (!raw.ends_with(".jar")) continue;
    if (!readable_zip(mods / entry.name)) damaged.push_back(text::lossy_utf8(raw));
  }
  return damaged;
}

asio::awaitable<RepairResult> repair_instance_task(RepairJob job, std::shared_ptr<report::JobProgress> progress) {
  asio::thread_pool& pool = *job.services.blocking;
  const fs::path folder = files::instance_dir(job.data_dir, job.id);
  auto clear_archives = [folder] {
    std::error_code ignored;
    fs::remove_all(folder / ".cache" / "appcds", ignored);
  };
  co_await async::run_blocking(pool, clear_archives);

  const InstanceSpec spec = co_await version::install_instance_files(job.services, job.data_dir, folder, *progress);

  report::set_job_stage(*progress, "Checking Tarnwick Client");
  auto read = [folder] { return instance::read_instance_meta(folder); };
  const InstanceMeta before = co_await async::run_blocking(pool, read);
  InstanceMeta synced = before;
  co_await client::sync_client_mods(job.client, folder, synced, progress, job.client_jar, *job.content);

  auto scan = [folder] { return damaged_mod_jars(folder / "mods"); };
  RepairResult result;
  result.broken_mods = co_await async::run_blocking(pool, scan);
  result.files = spec.index.size();

  auto write = [&] {
    instance::update_instance_meta(*job.locks, job.data_dir, job.id, [&](InstanceMeta& now) {
      apply_sync_changes(now, before, synced);
      now.last_crash.reset();
    });
  };
  co_await async::run_blocking(pool, write);
  co_return result;
}

}  // namespace tw::setup
