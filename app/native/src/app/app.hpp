#pragma once
// `App`, the launcher's one application state, built once at start-up and
// handed to every command. Each table sits behind its own lock, held only to
// copy, insert or remove, never across a wait.

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "async/in_flight.hpp"
#include "async/semaphore.hpp"
#include "auth/account_locks.hpp"
#include "base/guarded.hpp"
#include "client/jars.hpp"
#include "content/mod_metadata.hpp"
#include "files/settings.hpp"
#include "http/endpoints.hpp"
#include "instance/record_lock.hpp"
#include "launch/game_tables.hpp"
#include "launch/watchers.hpp"
#include "leftovers/leftovers.hpp"
#include "online/skin_cache.hpp"
#include "skins/changes.hpp"

namespace tw::http {
class HttpClient;
}
namespace tw::auth {
struct Store;
}
namespace tw::content {
struct UpdateCheck;
}
namespace tw::setup {
struct GameVersion;
}
namespace tw::jumpin {
class PingQueue;
}
namespace tw::launch {
struct Launcher;
}

namespace tw::app {

struct Services;
class JobTable;

struct App {
  App(std::filesystem::path data_root, files::Settings settings,
      std::vector<client::ClientJar> client_jars = {},
      std::shared_ptr<http::HttpClient> web_client = {});
  App(std::filesystem::path data_root, files::Settings settings, std::vector<client::ClientJar> client_jars,
      std::shared_ptr<http::HttpClient> web_client, Services services);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::filesystem::path data_root;  // absolute
  // Outside base addresses; set once before the first command is served.
  http::Endpoints endpoints;
  const std::shared_ptr<http::HttpClient> web_client;
  Guarded<files::Settings> launcher_settings;
  // The game tables; each change goes through one of their operations, and
  // each question ("is it running", "is any running") is theirs to answer.
  launch::GameTables games;
  Guarded<std::map<std::string, std::shared_ptr<content::UpdateCheck>>> pending_updates;
  Guarded<std::shared_ptr<std::vector<setup::GameVersion>>> version_cache;
  const std::vector<client::ClientJar> client_jars;
  Guarded<std::shared_ptr<auth::Store>> account_store;
  async::Semaphore launch_gate{1};
  std::atomic<bool> minimized_by_launch{false};
  // The skin changes of this run, by player key; written only through
  // `skins::record_skin_change`, read by the in-game link.
  skins::SkinChanges skin_changes;
  // Friends' skin URLs found this run, each good for an hour.
  online::SkinUrlCache skin_urls;

  // Every read-change-write of an instance record goes through these locks.
  instance::RecordLocks record_locks;
  // Every read-change-write of an instance's options.txt (launch, presets,
  // copies, transfers) goes through these, one lock per instance id.
  instance::RecordLocks options_locks;
  // The turn of settings.json's one writer (`settings/saving.hpp`): saves
  // take it across the write, changes in memory never do, and no
  // synchronous command waits for it.
  async::Semaphore settings_writer{1};
  // One save of accounts.dat and one renewal of an account at a time
  // (auth::StorePlace carries them to the account work).
  auth::AccountLocks account_locks;
  // What the mod jars gave this run, by path, size and time: the content
  // list, the mod check, updates and identification share it.
  content::ModMetadataCache mod_metadata;
  // The data folder's list of export temporaries outstanding in the user's
  // folders; the exports and the start-up sweep change it under its lock.
  leftovers::TemporariesList export_temporaries;
  // The threads the games' watchers run on. A game outlives the App; its
  // watcher does not: the App stops every watch before anything it reports
  // to goes.
  launch::GameWatchers game_watchers;
  // The game lifecycle's one launcher over this state, its launch parts and
  // the handle; wired once, before the first command
  // (commands/launch/wiring.hpp), and copied by each run it starts.
  std::shared_ptr<const launch::Launcher> launcher;
  // Every job, command body, save and refresh the App has started holds a
  // ticket of this count until its frame is gone; `close` waits for them.
  async::WorkInFlight work;

  // Ends what the App started, before it goes: no new work is taken, every
  // request in flight fails as cancelled and every launch waiting for its
  // turn is refused, so each job ends as a failed job does (settling what
  // it made) while everything it refers to still lives; then waits for the
  // last of them, at most `limit`, and stops the game watchers and the
  // in-game links. False when some work was still running at the limit.
  // The owner calls it once, then stops the runtime (what is left of any
  // frame goes there, while the App still lives), then destroys the App.
  bool close(std::chrono::milliseconds limit);

  // What plugs in beside the state; set once, before the first command.
  // Held apart, so this header names no launcher, catalogue, music or
  // updater type: a unit that uses a service includes "app/services.hpp".
  // The server-list pings (a handful at once) are held apart too, so that
  // sockets and free JSON stay with the units that include "jumpin/ping.hpp".
 private:
  std::unique_ptr<const Services> services_;
  std::unique_ptr<jumpin::PingQueue> pings_;
  std::unique_ptr<JobTable> jobs_;

 public:
  const Services& services;
  jumpin::PingQueue& pings;
  // The App's jobs (app/jobs.hpp).
  JobTable& jobs;
};

}  // namespace tw::app
