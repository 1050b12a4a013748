/*
 * Lists an instance's content on the pool, then asks the catalogue for the newest builds one kind
 * at a time and keeps the rows whose build differs. The SHA-1 of a row is the thread through it
 * all: it is sent in the request, it keys the reply, and it is compared with the newest file at
 * the end. The record read along with the listing supplies the game version and the installed
 * version ids.
 */
#include "content/updates.hpp"

#include <map>
#include <utility>

#include "async/await.hpp"
#include "content/content_files.hpp"
#include "content/inventory.hpp"

namespace tw::content {

namespace fs = std::filesystem;
using instance::ContentKind;

asio::awaitable<std::vector<ModUpdate>> check_instance_updates(modrinth::Catalogue catalogue,
                                                               asio::thread_pool& pool, ModMetadataCache& cache,
                                                               fs::path instance_dir) {
  // The listing's refreshed digests are not kept: this check writes nothing.
  auto listing = [instance_dir, &pool, &cache] {
    instance::InstanceMeta meta = instance::read_instance_meta(instance_dir);
    std::vector<ContentEntry> rows = list_instance_content(cache, instance_dir, meta, &pool);
    return std::make_pair(std::move(meta), std::move(rows));
  };
  auto [meta, rows] = co_await async::run_blocking(pool, std::move(listing));

  std::vector<ModUpdate> found;
  for (const ContentKind kind : {ContentKind::mod, ContentKind::resourcepack, ContentKind::shader}) {
    // Pointers into `rows`, which stays unchanged in the coroutine frame, so they hold across the
    // `co_await` below.
    std::vector<const ContentEntry*> taking;
    for (const auto& row : rows)
      if (row.kind == kind && row.project_id && !row.frozen && !row.sha1.empty()) taking.push_back(&row);
    if (taking.empty()) continue;
    std::vector<std::string> sha1s;
    for (const auto* row : taking) sha1s.push_back(row->sha1);
    const std::map<std::string, modrinth::Version> newest =
        co_await modrinth::latest_versions_by_hashes(catalogue, std::move(sha1s), kind, meta.minecraft);
    for (const auto* row : taking) {
      auto hit = newest.find(row->sha1);
      if (hit == newest.end()) continue;
      const modrinth::Version& version = hit->second;
      // The record is looked up by the key made from kind and file name; a row without an entry
      // goes on to the digest check.
      if (auto ref = meta.content.find(content_key(kind, row->file));
          ref != meta.content.end() && ref->second.version_id == version.id)
        continue;
      // A build without files is still offered; applying it says why it cannot.
      if (const modrinth::VersionFile* file = modrinth::primary_file(version)) {
        // Catches a file whose bytes already are the newest build although the recorded version id
        // is absent or different.
        auto sha1 = file->hashes.find("sha1");
        if (sha1 != file->hashes.end() && sha1->second == row->sha1) continue;
      }
      // Filled by position in the field order of `ModUpdate`; title, current and latest are
      // neighbouring texts, so a swap would still compile.
      found.push_back({kind, row->file, row->title, row->version, version.version_number, version});
    }
  }
  co_return found;
}

}  // namespace tw::content
