#pragma once
// A clock that moves only when a test moves it, for code that reads time
// through tw::Clock (expiry, back-off, time stamps).

#include <chrono>
#include <cstdint>
#include <mutex>

#include "base/clock.hpp"

namespace tw::test {

class ManualClock final : public Clock {
 public:
  // Starts at `unix_ms` (a fixed day in 2024 by default) and at the epoch of
  // the steady clock, so steady time never depends on the machine's uptime.
  explicit ManualClock(std::int64_t unix_ms = 1'717'200'000'000) : unix_ms_(unix_ms) {}

  std::int64_t unix_ms() const override {
    std::lock_guard lock(mu_);
    return unix_ms_;
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mu_);
    return steady_;
  }

  // Sets the wall clock only; steady time never goes back.
  void set_unix_ms(std::int64_t ms) {
    std::lock_guard lock(mu_);
    unix_ms_ = ms;
  }
  // Moves both clocks forward by `d`.
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    unix_ms_ += d.count();
    steady_ += d;
  }

 private:
  mutable std::mutex mu_;
  std::int64_t unix_ms_;
  std::chrono::steady_clock::time_point steady_{};
};

}  // namespace tw::test
