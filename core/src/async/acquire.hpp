#pragma once
// Waiting in a coroutine for a permit of a semaphore (async/semaphore.hpp).

#include <asio/awaitable.hpp>

#include "async/semaphore.hpp"

namespace tw::async {

// A permit of `s`: at once when one is free and nobody waits, else after
// the coroutines that waited before. The coroutine resumes on its own
// executor.
asio::awaitable<Semaphore::Permit> acquire(Semaphore& s);

}  // namespace tw::async
