#pragma once
// How often a fetch is tried: the one loop of attempts and growing pauses
// that the files of a batch and the documents an operation cannot go on
// without share, so a transfer the stall limit cut, or a server's passing
// failure, is made again. Not a download: the caller's attempt fetches.

#include <chrono>

#include <asio/awaitable.hpp>

#include "async/await.hpp"
#include "base/error.hpp"
#include "download/engine.hpp"

namespace tw::download {

inline constexpr int kAttempts = 3;
// The pause after a failed attempt is this times the attempt's number.
inline constexpr std::chrono::milliseconds kPauseStep{400};

// Runs `attempt` (a callable giving an asio::awaitable) once, or with
// `Attempts::like_files` up to kAttempts times with the pause of a file's
// failed attempt between them; a cancelled attempt is never made again.
// The last attempt's error is the result. `attempt` is kept in the frame,
// so what it refers to must outlive the wait.
template <class Attempt>
auto with_attempts(Attempts attempts, Attempt attempt) -> decltype(attempt()) {
  const int tries = attempts == Attempts::like_files ? kAttempts : 1;
  for (int n = 1;; ++n) {
    try {
      co_return co_await attempt();
    } catch (const Error& e) {
      if (n == tries || e.kind() == ErrorKind::cancelled) throw;
    }
    co_await async::sleep_for(kPauseStep * n);
  }
}

}  // namespace tw::download
