#include "app/process_start.hpp"

#include <atomic>
#include <cstdint>
#include <limits>

namespace tw::app {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kUnset = std::numeric_limits<std::int64_t>::min();

// Constant-initialised, so it is ready before any dynamic initialiser runs.
constinit std::atomic<std::int64_t> g_start{kUnset};

std::int64_t take() noexcept {
  std::int64_t expected = kUnset;
  const std::int64_t now = Clock::now().time_since_epoch().count();
  if (g_start.compare_exchange_strong(expected, now)) return now;
  return expected;
}

// The fallback for a program whose main does not call mark_process_start.
[[maybe_unused]] const std::int64_t g_static_take = take();

}  // namespace

void mark_process_start() noexcept { take(); }

std::chrono::steady_clock::time_point process_start() noexcept {
  return Clock::time_point(Clock::duration(take()));
}

}  // namespace tw::app
