#pragma once
// The one way a test runs a coroutine to its end: its result is returned, its
// exception passes through, and a coroutine that does not end within the
// limit fails the test at the caller's line instead of hanging the run.

#include <chrono>
#include <future>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "async/runtime.hpp"

namespace tw::test {

// Long enough for a slow disk under a parallel test run, short enough that a
// hang is reported while the run is still going.
inline constexpr std::chrono::seconds kRunLimit{30};

// Thrown once the failure is recorded, so the caller stops instead of reading
// a result that never came. Not a tw::Error: a test catching the launcher's
// errors does not mistake a hang for one.
struct RunTimedOut : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace detail {

[[noreturn]] inline void fail_run(const std::string& why, const std::source_location& where) {
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << why;
  throw RunTimedOut(why);
}

inline std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace detail

// `aw` on a fresh io_context run by the calling thread.
template <class T>
T run_awaitable(asio::awaitable<T> aw, std::chrono::milliseconds limit = kRunLimit,
                std::source_location where = std::source_location::current()) {
  // Left alive when the coroutine hangs: a network thread may still hand its
  // answer to this context, which must not be gone by then.
  auto ctx = std::make_unique<asio::io_context>();
  auto fut = asio::co_spawn(*ctx, std::move(aw), asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ctx->run_until(deadline);
  // The context runs dry once the coroutine has ended, but the future is set
  // on the system executor a moment later.
  if (!ctx->stopped() || fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    static_cast<void>(ctx.release());
    detail::fail_run("the coroutine did not end within " + detail::limit_text(limit), where);
  }
  return fut.get();
}

// `aw` on `runtime`'s threads, the calling thread waiting for its end.
template <class T>
T run_awaitable(async::Runtime& runtime, asio::awaitable<T> aw, std::chrono::milliseconds limit = kRunLimit,
                std::source_location where = std::source_location::current()) {
  auto fut = asio::co_spawn(runtime.executor(), std::move(aw), asio::use_future);
  if (fut.wait_for(limit) != std::future_status::ready)
    detail::fail_run("the coroutine did not end within " + detail::limit_text(limit), where);
  return fut.get();
}

}  // namespace tw::test
