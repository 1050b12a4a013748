#pragma once
// What a coroutine awaits of the runtime beside I/O: blocking work handed to
// a pool (`run_blocking`), and a pause on its own executor (`sleep_for`).
// Apart from async/runtime.hpp, which stays free of Asio, so that only the
// units that await these pay for Asio's pool and completion machinery.

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace tw::async {

namespace detail {
template <class R>
struct BlockingResult {
  using type = std::optional<R>;
};
template <>
struct BlockingResult<void> {
  using type = bool;
};
}  // namespace detail

// Runs `f` on `pool` and resumes the caller on its executor with f's result;
// an exception thrown by `f` is rethrown in the caller.
template <class F, class R = std::invoke_result_t<F>>
asio::awaitable<R> run_blocking(asio::thread_pool& pool, F f) {
  using Slot = typename detail::BlockingResult<R>::type;
  auto done = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Slot)>(
      [&pool](auto handler, F fn) {
        asio::post(pool, [fn = std::optional<F>(std::move(fn)), handler = std::move(handler)]() mutable {
          std::exception_ptr error;
          Slot slot{};
          try {
            if constexpr (std::is_void_v<R>) {
              (*fn)();
              slot = true;
            } else {
              slot.emplace((*fn)());
            }
          } catch (...) {
            error = std::current_exception();
          }
          // What the work holds goes before the caller resumes: after that
          // the caller may be done with all it lent and its runtime gone.
          fn.reset();
          auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.untracked);
          asio::post(ex, [handler = std::move(handler), error, slot = std::move(slot)]() mutable {
            handler(error, std::move(slot));
          });
        });
      },
      asio::use_awaitable, std::move(f));
  if constexpr (!std::is_void_v<R>) co_return std::move(*done);
}

// Waits `ms` milliseconds on the caller's executor.
asio::awaitable<void> sleep_for(std::chrono::milliseconds ms);

}  // namespace tw::async
