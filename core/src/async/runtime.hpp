#pragma once
// The asynchronous runtime every command body, job and timer runs on, and the
// separate pool for blocking file, archive and image work. Blocking work is
// handed to the pool with `run_blocking` and awaited; the awaiting coroutine
// resumes on its own executor, never on a pool thread.
//
// The rule: the blocking pool's threads wait only on the local disk; the
// window's main thread and the page transport's threads never wait at all;
// the runtime's threads never wait on anything but a small local read.
// Every call that can wait on something outside the process, and where it
// runs:
// - HTTP (catalogue, downloads, sign-in and token renewal, the online
//   service, the update feed, the Spotify embed, friends' skin look-ups and
//   media covers with their own time limit): the HTTP client's network
//   thread; coroutines await the answer, no thread of ours waits.
// - Server-list pings: the runtime's sockets and timers, eight at once, 3 s
//   per step and 5 s per ping; a host name is resolved on Asio's resolver
//   thread and an answer after the deadline is dropped.
// - The sign-in redirect listener, the in-game link and the page's loopback
//   transport: sockets on the runtime or the transport's own I/O thread,
//   each connection read under a time limit.
// - The system media session (D-Bus calls, joining the bus included, one
//   reading in flight and ended by its 3 s deadline): the waiting pool
//   below, never the blocking pool.
// - Discord: its own worker thread; a reply is awaited at most 10 s.
// - The game and other child processes: started with posix_spawn (no wait),
//   watched by polling on timers.
// - The desktop (opener, Trash, file dialogs, theme probe): GIO calls that
//   hand the request on and return; the dialogs run on the window's loop.
// - Locks: the ones in `App` are held only to copy, insert or remove.
//   Semaphores held across awaits (the launch gate, an instance's record and
//   options locks, the settings writer's turn) are awaited by coroutines
//   only; no synchronous command waits for them. The accounts.dat save lock
//   is held only across the local write, so the synchronous account commands
//   wait at most for one small write of the disk.

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace tw::async {

class Runtime {
 public:
  // 0 threads: as many as the machine has cores (at least 2).
  explicit Runtime(unsigned threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking() { return blocking_; }
  // Two threads for calls that wait on the outside world under their own
  // time limits and have no asynchronous form (the media session's D-Bus
  // calls), so they never take a thread from file work.
  asio::thread_pool& waiting() { return waiting_; }

  // Ends the runtime: pending work is dropped, threads are joined.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  asio::thread_pool waiting_{2};
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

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
        asio::post(pool, [fn = std::move(fn), handler = std::move(handler)]() mutable {
          std::exception_ptr error;
          Slot slot{};
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              slot = true;
            } else {
              slot.emplace(fn());
            }
          } catch (...) {
            error = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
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
