#pragma once
// The media reading in flight, apart from the bus and the threads: who waits
// for it, whether it is posted to a pool and not begun or being taken, and
// who takes it. One reading serves every caller that joined while it was in
// flight; MediaSession takes the reading and runs the threads.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tw::music {

struct SessionReading;

class ReadingFlight {
 public:
  using Reading = std::shared_ptr<const SessionReading>;
  using Waiter = std::function<void(Reading)>;
  enum class Stage { none, posted, taking };

  // Adds `w` (when given) to the reading in flight and says what the caller
  // does: take it now (`taking`: then `land` it), post it to a pool
  // (`posted`: the pool's turn then calls `claim_posted`) or nothing. A
  // caller that blocks takes a posted reading itself, so waiters that block
  // the pool's threads never starve the reading they wait for.
  Stage join(Waiter w, bool blocking);
  // A posted reading's turn on the pool: true when this turn takes it (then
  // `land` it), false when a blocking caller took it meanwhile.
  bool claim_posted();
  // The players changed. A reading already being taken may have looked
  // before the change: a caller that joins from now on waits for the next
  // reading instead, which begins after the change.
  void changed();
  // The reading is taken: ends the flight and gives back every waiter that
  // joined before a change to hand it to, in the order they joined. Waiters
  // are called by the caller, outside the flight's lock. When callers joined
  // after a change (`again`), the flight goes on as a new reading that the
  // caller takes now, then lands again.
  struct Landing {
    std::vector<Waiter> waiters;
    bool again = false;
  };
  Landing land();

  Stage stage() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mu_;
  Stage stage_ = Stage::none;
  bool stale_ = false;  // the reading being taken began before a change
  std::vector<Waiter> waiters_;
  std::vector<Waiter> next_;  // joined after the change: for the next reading
};

}  // namespace tw::music
