#pragma once
// Running one coroutine of the launcher to its end from a test and reading
// how it ended.

#include <chrono>
#include <future>
#include <source_location>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "support/run_awaitable.hpp"

namespace tw::test {

// "" once `work` succeeded, else its error text.
inline asio::awaitable<std::string> error_text_of(asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (...) {
    co_return current_error_text();
  }
  co_return std::string();
}

// `work` started on `runtime`; the future holds "" for success or the error text.
inline std::future<std::string> start_to_end(async::Runtime& runtime, asio::awaitable<void> work) {
  return asio::co_spawn(runtime.executor(), error_text_of(std::move(work)), asio::use_future);
}

// `work` run on `runtime` to its end: "" for success or the error text; not
// ending within `limit` fails the test.
inline std::string run_to_end(async::Runtime& runtime, asio::awaitable<void> work, std::chrono::seconds limit,
                              std::source_location where = std::source_location::current()) {
  return run_awaitable(runtime, error_text_of(std::move(work)), limit, where);
}

}  // namespace tw::test
