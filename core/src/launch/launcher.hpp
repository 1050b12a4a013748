#pragma once
// `Launcher`: what a game run works with, from the launch to the watcher's
// last step. The launcher's tables and records it reads and changes, the
// launch's named steps (launch/steps.hpp), and `LaunchReport`, through which
// it tells the application what happened (events, presence, window).
// The application builds one over its state for each command; a copy goes
// with the watcher of each game, which `watchers` stops before the state
// goes, so every reference in it outlives its use.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/semaphore.hpp"
#include "base/guarded.hpp"
#include "client/jars.hpp"
#include "files/settings.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "launch/command.hpp"
#include "launch/events.hpp"
#include "launch/game_tables.hpp"
#include "launch/readings.hpp"
#include "launch/steps.hpp"
#include "launch/watchers.hpp"

namespace tw::launch {

// What a run tells the application around it. Callable from any thread;
// none of them throws.
class LaunchReport {
 public:
  virtual ~LaunchReport() = default;
  // A game event for the page.
  virtual void emit(GameEvent event) = 0;
  virtual void set_presence_starting(const std::string& name, const std::string& minecraft,
                                     std::uint64_t start_ms) = 0;
  virtual void clear_presence_details() = 0;
  // A game the player watches has started: the window steps aside when the
  // player wants that.
  virtual void minimize_for_launch() = 0;
  // The last running game has ended: a window a launch minimised comes back.
  virtual void restore_window() = 0;
};

struct Launcher {
  std::filesystem::path data_root;  // absolute
  GameTables* games = nullptr;
  instance::RecordLocks* record_locks = nullptr;
  instance::RecordLocks* options_locks = nullptr;  // one per instance's options.txt
  Guarded<files::Settings>* settings = nullptr;
  const std::vector<client::ClientJar>* client_jars = nullptr;
  // Held while the warm game is decided and for a whole warm launch.
  async::Semaphore* launch_gate = nullptr;
  // The shared runtime: its blocking pool takes every file read and write of
  // a launch. Without one (some tests) the warm-up reads on its own thread.
  async::Runtime* runtime = nullptr;
  std::shared_ptr<GameReadings> readings = std::make_shared<GameReadings>();
  // The threads every game's watcher runs on, stopped before the state
  // above goes (a game outlives the launcher).
  GameWatchers* watchers = nullptr;
  LaunchSteps steps;  // the launch in its order, each step with its service
  std::shared_ptr<LaunchReport> report;
};

}  // namespace tw::launch
