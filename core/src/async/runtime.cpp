#include "async/runtime.hpp"

#include <cstdio>

#include <asio/steady_timer.hpp>

namespace tw::async {

namespace {
unsigned default_threads(unsigned n) {
  if (n) return n;
  unsigned hw = std::thread::hardware_concurrency();
  return hw < 2 ? 2 : hw;
}
}  // namespace

Runtime::Runtime(unsigned threads, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(default_threads(blocking_threads)) {
  for (unsigned i = 0, n = default_threads(threads); i < n; ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          // A handler must never take a worker down with it.
          std::fprintf(stderr, "warning: task failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "warning: task failed\n");
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  blocking_.join();
  waiting_.join();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tw::async
