#pragma once
// The work an owner has started and must see end before it goes: each piece
// holds a ticket for as long as it lives (a coroutine's frame, a task on a
// pool), and the owner closes the count and waits for the last ticket
// before it destroys what the work refers to.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace tw::async {

class WorkInFlight {
 public:
  WorkInFlight() = default;
  WorkInFlight(const WorkInFlight&) = delete;
  WorkInFlight& operator=(const WorkInFlight&) = delete;

  // Held by one piece of work; given back when it goes.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Ticket& operator=(Ticket&& o) noexcept {
      if (this != &o) {
        reset();
        owner_ = std::exchange(o.owner_, nullptr);
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { reset(); }
    void reset() noexcept {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->leave();
    }

   private:
    friend class WorkInFlight;
    explicit Ticket(WorkInFlight* owner) : owner_(owner) {}
    WorkInFlight* owner_ = nullptr;
  };

  // A ticket for new work; throws a cancelled "the launcher is closing"
  // once the count is closed.
  Ticket enter();
  // No new work from now on.
  void close();
  bool closed() const;
  // Waits until every ticket is given back, at most `limit`; true when none
  // is left. Never call it from a thread that runs the work.
  bool wait_until_idle(std::chrono::milliseconds limit);
  std::size_t live() const;

 private:
  void leave() noexcept;

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::size_t live_ = 0;
  bool closed_ = false;
};

}  // namespace tw::async
