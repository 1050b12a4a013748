#pragma once
// `App`, the launcher's one application state, built once at start-up and
// handed to every command. Each table sits behind its own lock, held only to
// copy, insert or remove, never across a wait.

#include <atomic>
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
#include "async/semaphore.hpp"
#include "client/jars.hpp"
#include "files/settings.hpp"
#include "http/endpoints.hpp"
#include "instance/record_lock.hpp"

namespace tw::http {
class HttpClient;
}
// Held in App's tables; defined by the subsystems that own them.
namespace tw::launch {
class RunningGame;
class ClientLink;
class WarmGame;
}  // namespace tw::launch
namespace tw::auth {
struct Store;
}
namespace tw::mods {
struct UpdateCheck;
}
namespace tw::setup {
struct GameVersion;
}

namespace tw::app {

// A value and the one lock that guards it.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }
  T copy() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

inline constexpr std::size_t game_log_lines = 5000;

struct App;
struct LaunchServices;

// Services of subsystems that plug in beside the state (the warm game, the
// Discord presence). The defaults do nothing, so tests build an App without
// them; the shell installs the warm game's own (lib/warm_game.hpp).
class AppHooks {
 public:
  virtual ~AppHooks() = default;
  // Ends the warm game, whatever instance it serves; true when there was one.
  virtual bool stop_instant_game(App&) { return false; }
  // Hands the warm game of `id` to the player; true when it now stands for
  // the launch. After false no warm game is left.
  virtual bool show_instant_game(const AppHandle&, App& app, std::string_view /*id*/) {
    stop_instant_game(app);
    return false;
  }
  virtual void schedule_instant_warm(const AppHandle&, App&, std::uint64_t /*delay_ms*/) {}
  virtual void set_presence_switches(bool /*discord_status*/, bool /*show_server*/) {}
  virtual void push_discord_activity() {}
  virtual void set_presence_starting(const std::string& /*name*/, const std::string& /*minecraft*/,
                                     std::uint64_t /*start_ms*/) {}
};

struct App {
  App(std::filesystem::path data_root, files::Settings settings,
      std::vector<client::ClientJar> client_jars = {},
      std::shared_ptr<http::HttpClient> web_client = {},
      std::shared_ptr<AppHooks> hooks = std::make_shared<AppHooks>())
      : data_root(std::move(data_root)),
        web_client(std::move(web_client)),
        launcher_settings(std::move(settings)),
        client_jars(std::move(client_jars)),
        hooks(std::move(hooks)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::filesystem::path data_root;  // absolute
  // Outside base addresses; set once before the first command is served.
  http::Endpoints endpoints;
  const std::shared_ptr<http::HttpClient> web_client;
  Guarded<files::Settings> launcher_settings;
  Guarded<std::map<std::string, std::shared_ptr<launch::RunningGame>>> running_games;
  Guarded<std::set<std::string>> launching_ids;
  Guarded<std::set<std::string>> stop_requests;
  Guarded<std::map<std::string, std::deque<std::string>>> game_logs;
  Guarded<std::map<std::string, std::shared_ptr<mods::UpdateCheck>>> pending_updates;
  Guarded<std::shared_ptr<std::vector<setup::GameVersion>>> version_cache;
  const std::vector<client::ClientJar> client_jars;
  Guarded<std::shared_ptr<auth::Store>> account_store;
  Guarded<std::map<std::string, std::shared_ptr<launch::ClientLink>>> client_links;
  Guarded<std::shared_ptr<launch::WarmGame>> warm_game;
  async::Semaphore launch_gate{1};
  std::atomic<bool> minimized_by_launch{false};

  // Every read-change-write of an instance record goes through these locks.
  instance::RecordLocks record_locks;
  // Settings changes run one at a time from copy to install, so the file and
  // the record in memory always agree.
  async::Semaphore settings_gate{1};
  const std::shared_ptr<AppHooks> hooks;
  // What a launch takes from the rest of the launcher; none: the defaults.
  std::shared_ptr<const LaunchServices> launch_services;
};

}  // namespace tw::app
