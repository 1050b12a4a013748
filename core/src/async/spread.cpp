/*
 * The caller and the tasks it posts draw indexes from one atomic counter in a shared block. Each
 * finished item is counted under a mutex. The caller draws until no index is left, then sleeps
 * until the finished count reaches the total.
 */
#include "async/spread.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <asio/post.hpp>

#include "platform/cores.hpp"

namespace tw::async {

unsigned spread_threads() {
  static const unsigned threads = [] {
    const unsigned cores = platform::usable_cores();
    // 8 cores give 7 threads; 2 or fewer give 1.
    return cores > 2 ? cores - 1 : 1;
  }();
  return threads;
}

void run_spread(asio::thread_pool* pool, unsigned threads, std::size_t count,
                const std::function<void(std::size_t)>& work) {
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::size_t count = 0;
    // Borrowed from the caller, and valid for every index taken because run_spread returns only
    // after all are done.
    const std::function<void(std::size_t)>* work = nullptr;
    std::mutex lock;
    std::condition_variable all_done;
    std::size_t done = 0;

    void take_all() {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        (*work)(i);
        std::lock_guard hold(lock);
        if (++done == count) all_done.notify_all();
      }
    }
  };
  auto shared = std::make_shared<Shared>();
  shared->count = count;
  shared->work = &work;
  // The caller counts as one thread: 4 threads and 3 items post 2 helpers.
  const std::size_t helpers =
      pool != nullptr && threads > 0 ? std::min<std::size_t>(threads - 1, count > 0 ? count - 1 : 0) : 0;
  // A task that starts after the last index was taken finds nothing to do
  // and touches only `shared`, which it keeps alive.
  for (std::size_t i = 0; i < helpers; ++i) asio::post(*pool, [shared] { shared->take_all(); });
  shared->take_all();
  std::unique_lock hold(shared->lock);
  shared->all_done.wait(hold, [&] { return shared->done == shared->count; });
}

}  // namespace tw::async
