/*
 * Lets callers share one reading. join tells a caller its part: posted to queue the reading,
 * taking to do it at once, none to wait. land resets the stage and hands back the waiters.
 */
#include "commands/media/flight.hpp"

#include <utility>

namespace tw::media {

ReadingFlight::Stage ReadingFlight::join(Waiter w, bool blocking) {
  std::lock_guard lock(mu_);
  if (w) waiters_.push_back(std::move(w));
  // A blocking caller may overtake a posted reading; claim_posted then returns false to the queued
  // one.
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

std::vector<ReadingFlight::Waiter> ReadingFlight::land() {
  std::vector<Waiter> waiting;
  std::lock_guard lock(mu_);
  waiting.swap(waiters_);
  stage_ = Stage::none;
  return waiting;
}

ReadingFlight::Stage ReadingFlight::stage() const {
  std::lock_guard lock(mu_);
  return stage_;
}

std::size_t ReadingFlight::waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

}  // namespace tw::media
