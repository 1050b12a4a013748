#pragma once
// A counting semaphore for coroutines; waiters are served first come, first
// served. With one permit it is the lock that may be held across awaits.
// A coroutine waits for a permit with `acquire` (async/acquire.hpp): this
// header names no Asio, so what merely holds a semaphore (the state, the
// launcher) does not pay for it.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace tw::async {

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : permits_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Gives a permit back when it goes out of scope.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        reset();
        s_ = std::exchange(o.s_, nullptr);
      }
      return *this;
    }
    ~Permit() { reset(); }
    void reset() {
      if (s_) std::exchange(s_, nullptr)->release();
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    friend class Semaphore;
    friend struct SemaphoreWait;
    explicit Permit(Semaphore* s) : s_(s) {}
    Semaphore* s_ = nullptr;
  };

  // A permit now, or an empty Permit when none is free (or it is closed).
  Permit try_acquire();
  std::size_t available() const;
  // From now on no permit is handed out: every coroutine waiting and every
  // later `acquire` fails with a cancelled "the launcher is closing".
  // Permits held stay held until they are given back. For the quit, so that
  // no work queued behind the running one starts once that one has ended.
  void close();

 private:
  // `acquire`'s side (async/semaphore.cpp): queues a coroutine's waiter.
  friend struct SemaphoreWait;

  // A coroutine waiting for a permit; resumed once it is handed over.
  struct Waiter {
    virtual ~Waiter() = default;
    // `granted`: the permit is handed over; otherwise the semaphore closed.
    virtual void resume(bool granted) = 0;
  };

  void release();

  mutable std::mutex mu_;
  std::size_t permits_;
  bool closed_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

inline Semaphore::Permit Semaphore::try_acquire() {
  std::lock_guard lock(mu_);
  if (permits_ > 0 && waiters_.empty() && !closed_) {
    --permits_;
    return Permit(this);
  }
  return Permit();
}

inline std::size_t Semaphore::available() const {
  std::lock_guard lock(mu_);
  return permits_;
}

inline void Semaphore::release() {
  std::unique_ptr<Waiter> next;
  {
    std::lock_guard lock(mu_);
    if (waiters_.empty()) {
      ++permits_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->resume(true);
}

inline void Semaphore::close() {
  std::deque<std::unique_ptr<Waiter>> refused;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    refused.swap(waiters_);
  }
  for (auto& waiter : refused) waiter->resume(false);
}

}  // namespace tw::async
