#pragma once
// The content-sync step, the first of a launch: the instance's `mods` made
// ready for the in-game client (stale launcher jars out, Fabric API in when
// the client needs it, superseded mods out). When that changed the record,
// the record on disk takes the change while keeping what the player changed
// in it meanwhile, so the launch goes on with the record as written.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "instance/meta.hpp"
#include "instance/record_lock.hpp"

namespace tw::http {
class HttpClient;
struct Endpoints;
}  // namespace tw::http

namespace tw::launch {

// Prepares `mods` of the instance in the folder for the client jar it can
// run with (none: there is no client for its version); true when it changed
// the record. Throws the failure of the install.
using SyncMods = std::function<asio::awaitable<bool>(std::filesystem::path, instance::InstanceMeta&,
                                                     std::optional<std::filesystem::path>)>;

// The launcher's own preparation: the client module's sync over `http`, Fabric
// API from the catalogue at the endpoints' Modrinth address (read at each
// sync, as the application may point it elsewhere after start-up), its files
// on `pool`, with no stages shown. Without a client every sync fails with
// "the HTTP client is not available".
SyncMods catalogue_sync(std::shared_ptr<http::HttpClient> http, const http::Endpoints* endpoints,
                        asio::thread_pool* pool);

struct ContentSync {
  SyncMods sync;

  // Syncs `meta` of instance `id` in `dir`; when the record changed, writes
  // it under `records` keeping the player's own changes (on `pool`) and
  // leaves the record as written in `meta`. Throws the sync's or the
  // write's error.
  asio::awaitable<void> run(instance::RecordLocks& records, std::filesystem::path data_root, asio::thread_pool& pool,
                            std::string id, std::filesystem::path dir, instance::InstanceMeta& meta,
                            std::optional<std::filesystem::path> jar) const;
};

}  // namespace tw::launch
