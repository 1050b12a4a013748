#pragma once
// Work over many independent items (files to hash, stat or read) spread
// over the blocking pool from one of its own tasks.

#include <cstddef>
#include <functional>

#include <asio/thread_pool.hpp>

namespace tw::async {

// The threads one such pass runs on at most, its own included: all but one
// of the cores this process may use (platform::usable_cores), so a long
// pass leaves the pool a thread for other commands.
unsigned spread_threads();

// Runs `work(i)` for every i < count, each once, on the calling thread and on
// up to `threads - 1` tasks posted to `pool`, which take the next index as
// they become free. The caller never waits for a task that has not started:
// once every index is taken it waits only for the ones in progress, so a busy
// pool only makes it slower. No pool: all on the calling thread. `work` must
// not throw.
void run_spread(asio::thread_pool* pool, unsigned threads, std::size_t count,
                const std::function<void(std::size_t)>& work);

}  // namespace tw::async
