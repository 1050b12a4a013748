#pragma once
// The start-up sweep of what a killed launcher left (app::sweep_startup_leftovers)
// runs once the window or the address is up, on the blocking pool, while the
// data directory's lock is held: the first paint needs none of it, and with
// hundreds of instances its listing of every folder took longer than the
// paint. It runs beside this run's own work, which it leaves alone.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include <asio/thread_pool.hpp>

#include "leftovers/leftovers.hpp"
#include "shell/single_instance.hpp"

namespace tw::shell {

class StartupSweep {
 public:
  using Sweep = std::function<void(const std::filesystem::path& data_dir, const leftovers::SweepOptions&)>;

  // Made before the setup: what the run makes from here on is its own. An
  // empty `sweep` is the real one.
  explicit StartupSweep(Sweep sweep = {});
  ~StartupSweep();
  StartupSweep(const StartupSweep&) = delete;
  StartupSweep& operator=(const StartupSweep&) = delete;

  // Hands the sweep to `pool` and returns at once; it runs holding `lock`
  // (not at all once the lock was given up). With `records` (the App's,
  // which must outlive the sweep) it also takes the content entries whose
  // file never came out of the records, and with `exports` (the App's list
  // of export temporaries, likewise) the temporaries ended runs listed
  // there. Once only.
  void start(asio::thread_pool& pool, SingleInstance& lock, std::filesystem::path data_dir,
             instance::RecordLocks* records = nullptr, leftovers::TemporariesList* exports = nullptr);

  // Asks a running sweep to end at its next folder: at exit, so that the
  // process does not outlive its window by a long listing.
  void stop() { stop_->store(true); }

  // Whether the sweep has ended (run, stopped or skipped) within `limit`.
  bool wait_for(std::chrono::milliseconds limit) const;

 private:
  Sweep sweep_;
  std::filesystem::file_time_type run_began_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> ended_;
  std::shared_future<void> ended_future_ = ended_.get_future().share();
  bool started_ = false;
};

}  // namespace tw::shell
