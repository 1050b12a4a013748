/*
 * Two flags and a batch counter decide which queued request pays for a wake-up; may_sleep sets
 * what needs_wakeup later reads.
 */
#include "http/wake.hpp"

#include <utility>

namespace tw::http {

bool WakeFlags::needs_wakeup() { return sleeping_ && !std::exchange(wake_pending_, true); }

void WakeFlags::taken() {
  wake_pending_ = false;
  sleeping_ = false;
}

bool WakeFlags::may_sleep(bool queued) {
  if (queued) return false;
  sleeping_ = true;
  return true;
}

bool WakeFlags::batch_start_wakes(std::size_t& held) {
  if (++held < kStartsPerWake) return false;
  held = 0;
  return true;
}

}  // namespace tw::http
