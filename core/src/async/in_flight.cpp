#include "async/in_flight.hpp"

#include "base/error.hpp"

namespace tw::async {

WorkInFlight::Ticket WorkInFlight::enter() {
  std::lock_guard lock(mu_);
  if (closed_) throw Error("the launcher is closing", ErrorKind::cancelled);
  ++live_;
  return Ticket(this);
}

void WorkInFlight::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

bool WorkInFlight::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::size_t WorkInFlight::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

bool WorkInFlight::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, limit, [this] { return live_ == 0; });
}

void WorkInFlight::leave() noexcept {
  std::lock_guard lock(mu_);
  // Notified under the lock: the waiter may destroy this count as soon as
  // it sees none left.
  if (--live_ == 0) idle_.notify_all();
}

}  // namespace tw::async
