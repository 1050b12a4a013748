#pragma once
// Runs a coroutine to its end on a fresh io_context on the calling thread.

#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace tw::test {

template <class T>
T run_awaitable(asio::awaitable<T> aw) {
  asio::io_context ctx;
  auto fut = asio::co_spawn(ctx, std::move(aw), asio::use_future);
  ctx.run();
  // The future is set on the system executor, so a coroutine that never
  // suspended may finish a moment after run() returns; only a long wait means
  // the work did not keep the context busy.
  if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    throw std::runtime_error("io_context ran out of work");
  return fut.get();
}

}  // namespace tw::test
