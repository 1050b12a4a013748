#include "async/acquire.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "base/error.hpp"

namespace tw::async {

struct SemaphoreWait {
  template <class H>
  struct WaiterFor final : Semaphore::Waiter {
    explicit WaiterFor(H h) : handler(std::move(h)) {}
    void resume(bool granted) override { post(std::move(handler), granted); }
    H handler;
  };

  template <class H>
  static void post(H handler, bool granted) {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [h = std::move(handler), granted]() mutable { h(granted); });
  }

  // Takes a permit for `handler` and resumes it, or queues it to be resumed
  // once a permit is handed over to it.
  template <class H>
  static void take_or_queue(Semaphore& s, H handler) {
    std::unique_lock lock(s.mu_);
    if (s.closed_) {
      lock.unlock();
      post(std::move(handler), false);
      return;
    }
    // A permit may have come back since the coroutine looked.
    if (s.permits_ > 0 && s.waiters_.empty()) {
      --s.permits_;
      lock.unlock();
      post(std::move(handler), true);
      return;
    }
    s.waiters_.push_back(std::make_unique<WaiterFor<H>>(std::move(handler)));
  }

  static Semaphore::Permit held(Semaphore& s) { return Semaphore::Permit(&s); }
};

asio::awaitable<Semaphore::Permit> acquire(Semaphore& s) {
  if (Semaphore::Permit now = s.try_acquire()) co_return now;
  const bool granted = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [&s](auto handler) { SemaphoreWait::take_or_queue(s, std::move(handler)); }, asio::use_awaitable);
  if (!granted) throw Error("the launcher is closing", ErrorKind::cancelled);
  // A waiter is woken with the permit already handed over to it.
  co_return SemaphoreWait::held(s);
}

}  // namespace tw::async
