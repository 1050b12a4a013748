#pragma once
// A counting semaphore for coroutines; waiters are served first come, first
// served. With one permit it is the lock that may be held across awaits.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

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
    explicit Permit(Semaphore* s) : s_(s) {}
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
    Semaphore* s_ = nullptr;
  };

  asio::awaitable<Permit> acquire();
  // A permit now, or an empty Permit when none is free.
  Permit try_acquire();
  std::size_t available() const;

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };
  template <class H>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(H h) : handler(std::move(h)) {}
    void resume() override {
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, [h = std::move(handler)]() mutable { h(); });
    }
    H handler;
  };

  void release();

  mutable std::mutex mu_;
  std::size_t permits_;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

inline asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  {
    std::lock_guard lock(mu_);
    if (permits_ > 0 && waiters_.empty()) {
      --permits_;
      co_return Permit(this);
    }
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        std::unique_lock lock(mu_);
        // A permit may have come back between the check above and now.
        if (permits_ > 0 && waiters_.empty()) {
          --permits_;
          lock.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [h = std::move(handler)]() mutable { h(); });
          return;
        }
        waiters_.push_back(std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler)));
      },
      asio::use_awaitable);
  // A waiter is woken with the permit already handed over to it.
  co_return Permit(this);
}

inline Semaphore::Permit Semaphore::try_acquire() {
  std::lock_guard lock(mu_);
  if (permits_ > 0 && waiters_.empty()) {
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
  next->resume();
}

}  // namespace tw::async
