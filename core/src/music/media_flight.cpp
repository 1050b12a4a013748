/*
 * Keeps, under one mutex, who waits for a reading and how far that reading has got. The caller
 * that join() or claim_posted() lets take it reads, then lands. Landing hands back the waiters and
 * either ends the flight or opens the next round.
 */
#include "music/media_flight.hpp"

#include <utility>

namespace tw::music {

ReadingFlight::Stage ReadingFlight::join(Waiter w, bool blocking) {
  std::lock_guard lock(mu_);
  if (stage_ == Stage::taking && stale_) {
    if (w) next_.push_back(std::move(w));
    return Stage::none;
  }
  if (w) waiters_.push_back(std::move(w));
  if (stage_ == Stage::taking) return Stage::none;
  if (stage_ == Stage::posted && !blocking) return Stage::none;
  stage_ = blocking ? Stage::taking : Stage::posted;
  return stage_;
}

bool ReadingFlight::claim_posted() {
  std::lock_guard lock(mu_);
  if (stage_ != Stage::posted) return false;
  stage_ = Stage::taking;
  return true;
}

void ReadingFlight::changed() {
  std::lock_guard lock(mu_);
  // A reading only posted has not looked yet, so it needs no mark and later callers may still join
  // it.
  if (stage_ == Stage::taking) stale_ = true;
}

ReadingFlight::Landing ReadingFlight::land() {
  Landing out;
  std::lock_guard lock(mu_);
  out.waiters.swap(waiters_);
  stale_ = false;
  if (next_.empty()) {
    stage_ = Stage::none;
  } else {
    waiters_.swap(next_);
    stage_ = Stage::taking;
    out.again = true;
  }
  return out;
}

ReadingFlight::Stage ReadingFlight::stage() const {
  std::lock_guard lock(mu_);
  return stage_;
}

std::size_t ReadingFlight::waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size() + next_.size();
}

}  // namespace tw::music
