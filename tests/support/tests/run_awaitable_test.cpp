/*
 * Checks the helpers that run a coroutine to its end from a plain test, either on a context of
 * their own or on a given runtime. Small coroutines return a value, throw or sleep far past the
 * limit, and the tests look at what reaches the caller: the result, the error or a timeout that
 * also fails the test.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "support/run_awaitable.hpp"
#include "support/run_to_end.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Takes the executor from the running coroutine, so the same code works on either kind of context.
asio::awaitable<int> after(std::chrono::milliseconds wait, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

// Waits first, so the error is thrown after a suspension and not while the coroutine is being
// started.
asio::awaitable<int> failing() {
  co_await after(1ms, 0);
  throw Error("disk gone");
}

// Runs `call` and returns the text of the RunTimedOut it must throw.
template <class F>
std::string timed_out(F&& call) {
  try {
    call();
  } catch (const RunTimedOut& e) {
    return e.what();
  }
  return "no timeout";
}

TEST(RunAwaitable, ReturnsTheResultOnAFreshContextAndOnARuntime) {
  EXPECT_EQ(run_awaitable(after(5ms, 7)), 7);
  async::Runtime runtime(2, 1);
  const auto caller = std::this_thread::get_id();
  // A different thread id proves that the body ran on the runtime and not on the blocked caller.
  EXPECT_NE(run_awaitable(runtime, []() -> asio::awaitable<std::thread::id> {
              co_await after(1ms, 0);
              co_return std::this_thread::get_id();
            }()),
            caller);
}

TEST(RunAwaitable, TheCoroutinesErrorPassesThrough) {
  async::Runtime runtime(2, 1);
  for (bool on_runtime : {false, true}) {
    try {
      if (on_runtime)
        run_awaitable(runtime, failing());
      else
        run_awaitable(failing());
      ADD_FAILURE() << "no error, on_runtime " << on_runtime;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "disk gone");
    }
  }
  // Unlike run_awaitable, run_to_end hands the error back as text.
  EXPECT_EQ(run_to_end(runtime, []() -> asio::awaitable<void> { co_await failing(); }(), 5s), "disk gone");
}

TEST(RunAwaitable, AHangFailsTheTestWithTheLimitInsteadOfWaiting) {
  async::Runtime runtime(2, 1);
  const auto started = std::chrono::steady_clock::now();
  // The macro wants exactly one non-fatal failure. The helper reports that one itself before
  // RunTimedOut reaches timed_out; a wrong text in the exception would add a second and fail the
  // test.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(timed_out([] { run_awaitable(after(20s, 1), 100ms); }),
                                    "the coroutine did not end within 100 ms"),
                          "the coroutine did not end within 100 ms");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(timed_out([&] { run_awaitable(runtime, after(20s, 1), 2s); }),
                                    "the coroutine did not end within 2 s"),
                          "the coroutine did not end within 2 s");
  EXPECT_NONFATAL_FAILURE(timed_out([&] {
                            run_to_end(runtime, []() -> asio::awaitable<void> { co_await after(20s, 1); }(), 1s);
                          }),
                          "the coroutine did not end within 1 s");
  // The three limits add up to 3.1 s, while waiting out even one of the coroutines would take 20
  // s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  runtime.stop();
}

}  // namespace
}  // namespace tw::test
