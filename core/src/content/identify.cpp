/*
 * Matches files to catalogue entries in coroutines that hand disk work to the thread pool and
 * await the catalogue in between. `identify_content_files` works on a record in memory;
 * `identify_instance_content` wraps it with the read and the write, keeping an untouched copy of
 * the record to tell its own changes by.
 */
#include "content/identify.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "async/await.hpp"
#include "base/error.hpp"
#include "content/catalogue_install.hpp"
#include "content/content_files.hpp"
#include "content/inventory.hpp"
#include "content/own_changes.hpp"
#include "files/data_dir.hpp"

namespace tw::content {

namespace fs = std::filesystem;

asio::awaitable<std::uint64_t> identify_content_files(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                                      ModMetadataCache& cache, fs::path instance_dir,
                                                      instance::InstanceMeta& meta) {
  // The captured references stay valid because the job is awaited before this coroutine goes on.
  auto listing = [&cache, &instance_dir, &meta, &pool] {
    return list_instance_content(cache, instance_dir, meta, &pool);
  };
  std::vector<ContentEntry> rows = co_await async::run_blocking(pool, std::move(listing));
  // A folder pack has no digest to look up.
  std::erase_if(rows, [](const ContentEntry& row) { return row.project_id.has_value() || row.sha1.empty(); });
  if (rows.empty()) co_return 0;

  std::vector<std::string> sha1s;
  for (const auto& row : rows) sha1s.push_back(row.sha1);
  const std::map<std::string, modrinth::Version> found =
      co_await modrinth::versions_by_hashes(catalogue, std::move(sha1s));

  // An id can occur twice here when two matched files belong to the same project.
  std::vector<std::string> ids;
  for (const auto& [sha1, version] : found) ids.push_back(version.project_id);
  std::vector<modrinth::Project> projects;
  try {
    projects = co_await modrinth::projects_by_ids(catalogue, std::move(ids));
  } catch (const Error&) {
    // Titles stay the listing's and icons stay empty.
    projects.clear();
  }

  std::uint64_t count = 0;
  // The entries are stored only after the last request, so a failed one leaves no half-filled
  // `content`. Two copies of one jar share a match in `found`, yet each gets its own entry and
  // counts, giving 2.
  for (const auto& row : rows) {
    auto match = found.find(row.sha1);
    if (match == found.end()) continue;
    const modrinth::Version& version = match->second;
    meta.content[content_key(row.kind, row.file)] =
        catalogue_ref(version, find_project(projects, version.project_id), row.title, row.kind);
    ++count;
  }
  co_return count;
}

asio::awaitable<std::uint64_t> identify_instance_content(modrinth::Catalogue catalogue, asio::thread_pool& pool,
                                                         ModMetadataCache& cache, instance::RecordLocks& locks,
                                                         fs::path data_root, std::string id) {
  const fs::path folder = files::instance_dir(data_root, id);
  auto read = [folder] { return instance::read_instance_meta(folder); };
  const instance::InstanceMeta before = co_await async::run_blocking(pool, std::move(read));
  // The working copy; `before` must stay as read, since it is the base the changes are measured
  // against.
  instance::InstanceMeta meta = before;
  // The catalogue is asked between the read and the write.
  const std::uint64_t count = co_await identify_content_files(std::move(catalogue), pool, cache, folder, meta);
  // With no match `meta` is simply dropped, including any hash cache the listing refreshed.
  if (count > 0) {
    auto keep = [&locks, &data_root, &id, &before, &meta] {
      keep_own_changes(locks, data_root, id, before, meta);
    };
    co_await async::run_blocking(pool, std::move(keep));
  }
  co_return count;
}

}  // namespace tw::content
