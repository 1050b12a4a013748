#pragma once
// The asynchronous runtime every command body, job and timer runs on, and the
// separate pool for blocking file, archive and image work. Blocking work is
// handed to the pool with `run_blocking` (async/await.hpp) and awaited; the
// awaiting coroutine resumes on its own executor, never on a pool thread.
// This header names Asio's classes only: what merely holds or passes on a
// runtime does not pay for Asio; a unit that runs work on it includes the
// Asio parts it uses.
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

#include <memory>

namespace asio {
class any_io_executor;
class io_context;
class thread_pool;
}  // namespace asio

namespace tw::async {

class Runtime {
 public:
  // 0 threads: as many as the cores this process may use
  // (platform::usable_cores), at least 2.
  explicit Runtime(unsigned threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io();
  asio::any_io_executor executor();
  asio::thread_pool& blocking();
  // Two threads for calls that wait on the outside world under their own
  // time limits and have no asynchronous form (the media session's D-Bus
  // calls), so they never take a thread from file work.
  asio::thread_pool& waiting();

  // Ends the runtime: threads are joined (the pools' once their queued work
  // is done), then the work still pending is destroyed, suspended coroutine
  // frames among it. Whoever owns what that work refers to stops the runtime
  // before destroying it. Nothing of the runtime is used afterwards.
  void stop();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tw::async
