#pragma once
// When the HTTP client's callers wake its network thread, apart from the
// thread, the lock and curl: the flags say whether a wake-up is already on
// its way and whether the thread sleeps, so a request queued while the
// thread is awake, or behind a wake-up not yet taken, costs no wake-up of
// its own, and none is ever lost. Not locked itself: the client uses it
// under the lock of the queues it guards.

#include <cstddef>

namespace tw::http {

class WakeFlags {
 public:
  // A held wake-up of a start batch goes out with this many starts waiting
  // on it: enough to save most of the network thread's rounds, few enough
  // that its transfers barely wait.
  static constexpr std::size_t kStartsPerWake = 8;

  // Something was queued: whether the caller has to wake the thread.
  bool needs_wakeup();
  // The thread took the queues: it is awake, and what is queued from now on
  // is for its next round.
  void taken();
  // The thread has done its round and would sleep: it may when nothing was
  // queued meanwhile (`queued`); else it takes the queues again first.
  bool may_sleep(bool queued);

  // A batch's start, with `held` starts already waiting on the batch's
  // wake-up: true when this one sends it (the count then starts again).
  static bool batch_start_wakes(std::size_t& held);

  bool sleeping() const { return sleeping_; }
  bool wake_pending() const { return wake_pending_; }

 private:
  // A wake-up is on its way and the thread has not yet taken the queues:
  // what is queued meanwhile goes with it, without a wake-up of its own.
  bool wake_pending_ = false;
  // The thread looked at the queues and found them empty, and sleeps in the
  // poll or is about to. While it is awake it looks again before it sleeps,
  // so a request queued then needs no wake-up: a wake-up while it was busy
  // only cost it one more round of polling.
  bool sleeping_ = false;
};

}  // namespace tw::http
