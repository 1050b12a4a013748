#include "shell/startup_sweep.hpp"

#include <utility>

#include <asio/post.hpp>

#include "app/setup.hpp"

namespace tw::shell {

StartupSweep::StartupSweep(Sweep sweep)
    : sweep_(sweep ? std::move(sweep) : Sweep(&app::sweep_startup_leftovers)),
      run_began_(std::filesystem::file_time_type::clock::now()) {}

StartupSweep::~StartupSweep() {
  // Never started: nobody waits, but the promise must not stay broken for a
  // waiter that asks later.
  if (!started_) ended_.set_value();
}

void StartupSweep::start(asio::thread_pool& pool, SingleInstance& lock, std::filesystem::path data_dir,
                         instance::RecordLocks* records, leftovers::TemporariesList* exports) {
  if (started_) return;
  started_ = true;
  leftovers::SweepOptions options;
  options.run_began = run_began_;
  options.stop = stop_.get();
  options.records = records;
  options.exports = exports;
  // The pool is joined before the lock and this object go (run.cpp declares
  // them first), so both outlive the task.
  asio::post(pool, [this, &lock, data_dir = std::move(data_dir), options, keep = stop_]() mutable {
    try {
      lock.run_holding([&] { sweep_(data_dir, options); });
    } catch (...) {
      // The sweep never fails; a test's may.
    }
    ended_.set_value();
  });
}

bool StartupSweep::wait_for(std::chrono::milliseconds limit) const {
  return ended_future_.wait_for(limit) == std::future_status::ready;
}

}  // namespace tw::shell
