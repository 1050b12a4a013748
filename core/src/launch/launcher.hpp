#pragma once
// `Launcher`: what a game run works with, from the launch to the watcher's
// last step. The launcher's tables and records it reads and changes, the
// launch's steps (launch/steps.hpp), and the report (launch/report.hpp)
// through which it tells the application what happened (events, presence,
// window). Declarations only: every part is held through a pointer.
// The application builds one over its state for each command; a copy goes
// with the watcher of each game, which `watchers` stops before the state
// goes, so every reference in it outlives its use.

#include <filesystem>
#include <memory>
#include <vector>

namespace tw {
template <class T>
class Guarded;
}
namespace tw::async {
class Runtime;
class Semaphore;
}  // namespace tw::async
namespace tw::client {
struct ClientJar;
}
namespace tw::files {
struct Settings;
}
namespace tw::instance {
class RecordLocks;
}

namespace tw::launch {

class GameReadings;
class GameTables;
class GameWatchers;
class LaunchReport;
struct LaunchSteps;

struct Launcher {
  // With readings of its own; the application hands in its shared ones.
  Launcher();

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
  std::shared_ptr<GameReadings> readings;
  // The threads every game's watcher runs on, stopped before the state
  // above goes (a game outlives the launcher).
  GameWatchers* watchers = nullptr;
  // The launch in its order, each step with its service; none: the launcher
  // serves the tables and the report, and neither plays nor warms a game.
  std::shared_ptr<const LaunchSteps> steps;
  std::shared_ptr<LaunchReport> report;
};

}  // namespace tw::launch
