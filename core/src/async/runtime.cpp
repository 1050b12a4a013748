#include "async/runtime.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "async/await.hpp"
#include "platform/cores.hpp"

namespace tw::async {

namespace {
// The cores this process may use, not the machine's: under a CPU mask or a
// cgroup quota more threads than cores only take turns.
unsigned default_threads(unsigned n) {
  if (n) return n;
  const unsigned cores = platform::usable_cores();
  return cores < 2 ? 2 : cores;
}
}  // namespace

struct Runtime::Parts {
  explicit Parts(unsigned blocking_threads)
      : io(std::make_unique<asio::io_context>()),
        guard(asio::make_work_guard(*io)),
        blocking(default_threads(blocking_threads)) {}

  // Destroyed by `stop`, with the work still queued on it.
  std::unique_ptr<asio::io_context> io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  asio::thread_pool blocking;
  asio::thread_pool waiting{2};
  std::vector<std::thread> threads;
  bool stopped = false;
};

Runtime::Runtime(unsigned threads, unsigned blocking_threads) : parts_(std::make_unique<Parts>(blocking_threads)) {
  for (unsigned i = 0, n = default_threads(threads); i < n; ++i) {
    parts_->threads.emplace_back([parts = parts_.get()] {
      for (;;) {
        try {
          parts->io->run();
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

asio::io_context& Runtime::io() { return *parts_->io; }
asio::any_io_executor Runtime::executor() { return parts_->io->get_executor(); }
asio::thread_pool& Runtime::blocking() { return parts_->blocking; }
asio::thread_pool& Runtime::waiting() { return parts_->waiting; }

void Runtime::stop() {
  if (parts_->stopped) return;
  parts_->stopped = true;
  parts_->guard.reset();
  parts_->io->stop();
  for (auto& t : parts_->threads)
    if (t.joinable()) t.join();
  parts_->blocking.join();
  parts_->waiting.join();
  // What is still queued goes here and now, suspended coroutine frames
  // among it, while what they refer to still lives: the owner stops the
  // runtime before it destroys that.
  parts_->io.reset();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tw::async
