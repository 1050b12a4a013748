#pragma once
// The content-sync step, right after the instance step: the instance's
// `mods` made ready for the in-game client (stale launcher jars out, Fabric API in when
// the client needs it, superseded mods out). When that changed the record,
// the record on disk takes the change while keeping what the player changed
// in it meanwhile, so the launch goes on with the record as written.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "launch/services.hpp"
#include "launch/state.hpp"

namespace tw::http {
class HttpClient;
struct Endpoints;
}  // namespace tw::http

namespace tw::launch {

struct Launcher;

// The launcher's own preparation: the client module's sync over `http`, Fabric
// API from the catalogue at the endpoints' Modrinth address (read at each
// sync, as the application may point it elsewhere after start-up), its files
// on `pool`, with no stages shown. Without a client every sync fails with
// "the HTTP client is not available".
SyncMods catalogue_sync(std::shared_ptr<http::HttpClient> http, const http::Endpoints* endpoints,
                        asio::thread_pool* pool);

// Reads the request and the client jar; changes the instance's record to
// the record as written.
struct ContentStep {
  explicit ContentStep(SyncMods syncing = {}) : sync(std::move(syncing)) {}

  SyncMods sync;

  std::string_view name() const noexcept { return "content"; }
  asio::awaitable<void> run(const Launcher& l, const LaunchRequest& request, InstanceRecord& instance,
                            const ShippedClientJar& jar) const;

  // Syncs `meta` of instance `id` in `dir`; when the record changed, writes
  // it under `records` keeping the player's own changes (on `pool`) and
  // leaves the record as written in `meta`. Throws the sync's or the
  // write's error.
  asio::awaitable<void> sync_record(instance::RecordLocks& records, std::filesystem::path data_root,
                                    asio::thread_pool& pool, std::string id, std::filesystem::path dir,
                                    instance::InstanceMeta& meta, std::optional<std::filesystem::path> jar) const;
};

}  // namespace tw::launch
