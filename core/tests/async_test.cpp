/*
 * Exercises the coroutine helpers on real threads: blocking jobs and their errors, the semaphore's
 * exclusion and closing, and the count of work in flight. Each test builds its own runtime or
 * counter, so none depends on another. The semaphore tests first take the permit on the test
 * thread, which forces the coroutines to wait until the test releases it or closes the semaphore.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "async/acquire.hpp"
#include "async/await.hpp"
#include "async/in_flight.hpp"
#include "async/runtime.hpp"
#include "async/semaphore.hpp"
#include "base/error.hpp"
#include "support/run_awaitable.hpp"

using namespace tw::async;

TEST(AsyncRunBlocking, ReturnsValueAndResumesOffThePool) {
  Runtime rt(2, 2);
  auto result = tw::test::run_awaitable(rt, [&]() -> asio::awaitable<std::pair<bool, int>> {
    auto pool_thread = co_await run_blocking(rt.blocking(), [] { return std::this_thread::get_id(); });
    // The ids would be equal if the coroutine carried on in the thread that ran the job.
    bool resumed_on_pool = std::this_thread::get_id() == pool_thread;
    int v = co_await run_blocking(rt.blocking(), [] { return 41 + 1; });
    co_return std::pair{resumed_on_pool, v};
  }());
  EXPECT_FALSE(result.first);
  EXPECT_EQ(result.second, 42);
}

TEST(AsyncRunBlocking, RethrowsTheError) {
  Runtime rt(1, 1);
  auto text = tw::test::run_awaitable(rt, [&]() -> asio::awaitable<std::string> {
    try {
      co_await run_blocking(rt.blocking(), [] { throw tw::Error("disk gone"); });
    } catch (const tw::Error& e) {
      co_return e.text();
    }
    co_return "no error";
  }());
  EXPECT_EQ(text, "disk gone");
}

TEST(AsyncSemaphore, OnePermitExcludesAcrossAwaits) {
  Runtime rt(4, 1);
  Semaphore sem(1);
  std::atomic<int> inside{0}, most{0};
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::future<void>> done;
  // Hold the permit while the waiters queue up, so their order is known.
  auto first = sem.try_acquire();
  ASSERT_TRUE(first);
  std::atomic<int> queued{0};
  for (int i = 0; i < 20; ++i) {
    while (queued.load() != i) std::this_thread::yield();
    // The lambda is passed uncalled, so co_spawn keeps it and its copy of i alive across the
    // suspensions.
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&, i]() -> asio::awaitable<void> {
          queued.fetch_add(1);
          auto permit = co_await tw::async::acquire(sem);
          int now = ++inside;
          int prev = most.load();
          // A failed exchange reloads prev, so the loop ends once the stored maximum is at least
          // now.
          while (now > prev && !most.compare_exchange_weak(prev, now)) {
          }
          {
            std::lock_guard lock(order_mu);
            order.push_back(i);
          }
          // Suspends with the permit held and frees the thread, giving the other tasks a chance to
          // enter if the permit did not exclude them.
          co_await sleep_for(std::chrono::milliseconds(1));
          --inside;
        },
        asio::use_future));
    // Let the task reach the semaphore before the next one starts.
    while (queued.load() != i + 1) std::this_thread::yield();
    // The counter rises just before acquire, so it alone does not show that the task is waiting;
    // the yields give it time to get there.
    for (int spin = 0; spin < 1000; ++spin) std::this_thread::yield();
  }
  // Must come before the futures are read: all twenty tasks wait for this permit, and get() would
  // block forever.
  first.reset();
  for (auto& f : done) f.get();
  EXPECT_EQ(most.load(), 1);
  ASSERT_EQ(order.size(), 20u);
  EXPECT_EQ(sem.available(), 1u);
}

// The quit's turn: a closed semaphore refuses whoever waits and whoever comes
// later, as cancelled, and the permit already held stays held.
TEST(AsyncSemaphore, ClosingRefusesWaitersAndLaterAcquiresAndKeepsTheHeldPermit) {
  Runtime rt(2, 1);
  Semaphore sem(1);
  auto held = sem.try_acquire();
  ASSERT_TRUE(held);
  auto waiting_for = [&] {
    return asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<std::string> {
          try {
            auto permit = co_await tw::async::acquire(sem);
            co_return "granted";
          } catch (const tw::Error& e) {
            co_return e.text() + (e.kind() == tw::ErrorKind::cancelled ? " (cancelled)" : "");
          }
        },
        asio::use_future);
  };
  auto waiter = waiting_for();
  // A timeout shows the task has neither been granted the permit nor refused before close() is
  // called.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  sem.close();
  EXPECT_EQ(waiter.get(), "the launcher is closing (cancelled)");
  // Giving the permit back after closing must not make it available again, which the next two
  // checks confirm.
  held.reset();
  EXPECT_FALSE(sem.try_acquire());
  EXPECT_EQ(waiting_for().get(), "the launcher is closing (cancelled)");
}

TEST(AsyncWorkInFlight, WaitsForTheLastTicketAndRefusesNewWorkOnceClosed) {
  tw::async::WorkInFlight work;
  auto first = work.enter();
  auto second = work.enter();
  EXPECT_FALSE(work.wait_until_idle(std::chrono::milliseconds(20)));
  work.close();
  EXPECT_THROW(work.enter(), tw::Error);
  // Releases both tickets from another thread, normally while the test is already waiting, so the
  // last release has to wake it.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first.reset();
    second.reset();
  });
  EXPECT_TRUE(work.wait_until_idle(std::chrono::seconds(10)));
  later.join();
  EXPECT_EQ(work.live(), 0u);
}
