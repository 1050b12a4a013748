#pragma once
// A launcher for the game lifecycle's tests: its own tables, record locks,
// settings and runtime in a temporary data directory, a report that records
// what it was told, and the launch's steps over services that do nothing
// unless a test sets them, with a warm step that counts what it is asked.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "async/runtime.hpp"
#include "async/semaphore.hpp"
#include "base/guarded.hpp"
#include "client/jars.hpp"
#include "files/settings.hpp"
#include "instance/record_lock.hpp"
#include "launch/game_tables.hpp"
#include "launch/launcher.hpp"
#include "launch/readings.hpp"
#include "launch/report.hpp"
#include "launch/services.hpp"
#include "launch/step_list.hpp"
#include "launch/steps.hpp"
#include "launch/watchers.hpp"
#include "record/record.hpp"
#include "support/recording_sink.hpp"

namespace tw::test {

// The events go to a recording sink, each under its payload record's name
// (the application gives them their page names); presence and window calls
// are counted.
class RecordingReport final : public launch::LaunchReport {
 public:
  void emit(launch::GameEvent event) override {
    std::visit(
        [&]<class P>(const P& payload) { sink.emit(record::Codec<P>::name(), record::write_json(payload)); }, event);
  }
  void set_presence_starting(const std::string&, const std::string&, std::uint64_t) override { ++presence_starts; }
  void clear_presence_details() override {
    ++presence_clears;
    if (throw_on_presence) throw std::runtime_error("presence broke");
  }
  void minimize_for_launch() override { ++minimizes; }
  void restore_window() override { ++restores; }

  RecordingSink sink;
  std::atomic<int> presence_starts{0};
  std::atomic<int> presence_clears{0};
  std::atomic<int> minimizes{0};
  std::atomic<int> restores{0};
  bool throw_on_presence = false;
};

struct LauncherRig {
  explicit LauncherRig(std::filesystem::path data, files::Settings s = {}) : data_root(std::move(data)), settings(std::move(s)) {}

  std::filesystem::path data_root;
  launch::GameTables games;
  instance::RecordLocks record_locks;
  instance::RecordLocks options_locks;
  Guarded<files::Settings> settings;
  std::vector<client::ClientJar> client_jars;
  async::Semaphore launch_gate{1};
  async::Runtime runtime{2, 1};
  std::shared_ptr<RecordingReport> report = std::make_shared<RecordingReport>();
  std::shared_ptr<launch::GameReadings> readings = std::make_shared<launch::GameReadings>();

  // What the launcher's steps are built with; the repair mends nothing.
  launch::LaunchServices services{.repair = [](std::filesystem::path) -> asio::awaitable<void> { co_return; }};

  std::mutex mu;
  int warm_stops = 0;
  std::vector<std::uint64_t> warm_delays;
  // Last, so the watchers stop before anything they use goes.
  launch::GameWatchers watchers;

  // The launcher over this rig, its steps built over `services` as they
  // stand.
  launch::Launcher launcher() {
    launch::Launcher l;
    l.data_root = data_root;
    l.games = &games;
    l.record_locks = &record_locks;
    l.options_locks = &options_locks;
    l.settings = &settings;
    l.client_jars = &client_jars;
    l.launch_gate = &launch_gate;
    l.runtime = &runtime;
    l.readings = readings;
    l.report = report;
    l.watchers = &watchers;
    std::shared_ptr<launch::LaunchSteps> steps = launch::launch_steps(services);
    steps->warm.stop = [this](const launch::Launcher&) {
      std::lock_guard lock(mu);
      ++warm_stops;
      return false;
    };
    steps->warm.show = [this](const launch::Launcher&, std::string_view) {
      std::lock_guard lock(mu);
      ++warm_stops;
      return false;
    };
    steps->warm.schedule = [this](const launch::Launcher&, std::uint64_t delay_ms) {
      std::lock_guard lock(mu);
      warm_delays.push_back(delay_ms);
    };
    l.steps = std::move(steps);
    return l;
  }

  int stops() {
    std::lock_guard lock(mu);
    return warm_stops;
  }
  std::vector<std::uint64_t> delays() {
    std::lock_guard lock(mu);
    return warm_delays;
  }
};

}  // namespace tw::test
