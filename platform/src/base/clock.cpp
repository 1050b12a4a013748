/*
 * Reads the system's wall clock and steady clock behind the Clock interface, through one shared
 * object without state that is made on first use.
 */
#include "base/clock.hpp"

namespace tw {
namespace {
class SystemClock final : public Clock {
 public:
  std::int64_t unix_ms() const override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : ms;
  }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
};
}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}
}  // namespace tw
