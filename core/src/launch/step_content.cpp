/*
 * Brings an instance's mods up to date for the launch and settles the result with the record on
 * disk. ContentStep::run passes the launch's record by reference to sync_record, which calls the
 * injected `sync` and, on a reported change, merges and writes the record on the pool.
 * catalogue_sync builds the usual `sync`, and each call of it starts one sync_through_catalogue
 * coroutine.
 */
#include "launch/step_content.hpp"

#include <utility>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "client/sync.hpp"
#include "content/catalogue_install.hpp"
#include "content/own_changes.hpp"
#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "launch/launcher.hpp"
#include "report/progress.hpp"

namespace tw::launch {

namespace fs = std::filesystem;

namespace {

asio::awaitable<bool> sync_through_catalogue(std::shared_ptr<http::HttpClient> http, const http::Endpoints* endpoints,
                                             asio::thread_pool* pool, fs::path dir, instance::InstanceMeta& meta,
                                             std::optional<fs::path> jar) {
  // Checked here and not in catalogue_sync, so a launcher without a client can still be built and
  // the error reaches whoever awaits the sync.
  if (!http) throw Error("the HTTP client is not available");
  content::CatalogueContent content(endpoints->modrinth, *pool);
  auto progress = std::make_shared<report::JobProgress>();  // the launch shows no stages
  auto syncing = client::sync_client_mods(*http, std::move(dir), meta, progress, std::move(jar), content);
  co_return co_await std::move(syncing);
}

}  // namespace

// `endpoints` and `pool` are kept as plain pointers, so both must outlive the returned function
// and its running syncs.
SyncMods catalogue_sync(std::shared_ptr<http::HttpClient> http, const http::Endpoints* endpoints,
                        asio::thread_pool* pool) {
  // The sync itself takes its own copies: a closure's captures must not be
  // what a suspended coroutine reads.
  return [http = std::move(http), endpoints, pool](fs::path dir, instance::InstanceMeta& meta,
                                                   std::optional<fs::path> jar) {
    return sync_through_catalogue(http, endpoints, pool, std::move(dir), meta, std::move(jar));
  };
}

asio::awaitable<void> ContentStep::run(const Launcher& l, const LaunchRequest& request, InstanceRecord& instance,
                                       const ShippedClientJar& jar) const {
  auto syncing = sync_record(*l.record_locks, l.data_root, l.runtime->blocking(), request.id, instance.dir,
                             instance.meta, jar.path);
  co_await std::move(syncing);
}

asio::awaitable<void> ContentStep::sync_record(instance::RecordLocks& records, fs::path data_root,
                                               asio::thread_pool& pool, std::string id, fs::path dir,
                                               instance::InstanceMeta& meta, std::optional<fs::path> jar) const {
  // The sync edits `meta` in place, so the copy must be taken first: the merge needs both states
  // to tell the sync's changes from the player's.
  const instance::InstanceMeta before = meta;
  auto syncing = sync(std::move(dir), meta, std::move(jar));
  const bool changed = co_await std::move(syncing);
  if (!changed) co_return;
  // The references point into this coroutine's frame and to the caller's objects, which must all
  // last until the await below ends.
  auto keep = [&records, &data_root, &id, &before, &meta] {
    return content::keep_own_changes(records, data_root, id, before, meta);
  };
  meta = co_await async::run_blocking(pool, std::move(keep));
}

}  // namespace tw::launch
