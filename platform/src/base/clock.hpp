#pragma once
// Time as the launcher reads it, behind an interface so tests can set it.

#include <chrono>
#include <cstdint>

namespace tw {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix time in whole milliseconds; 0 for a clock before 1970.
  virtual std::int64_t unix_ms() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The real clocks of the system.
const Clock& system_clock();

}  // namespace tw
