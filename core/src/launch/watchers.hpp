#pragma once
// The watcher threads of the games one launcher started. A game outlives the
// launcher that quits while it runs, but its watcher reports to the
// launcher's state and must not outlive it: the owner of that state calls
// `stop_all` before it goes, which ends every watch (never a game) and waits
// for the watchers to return.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tw::launch {

class GameWatchers {
 public:
  GameWatchers() = default;
  GameWatchers(const GameWatchers&) = delete;
  GameWatchers& operator=(const GameWatchers&) = delete;
  ~GameWatchers() { stop_all(); }

  // Runs `watch` on a thread of its own, handed the token `stop_all` sets;
  // the watchers that have returned are joined on the way. Throws tw::Error
  // once `stop_all` has run, and when no thread can be started.
  void start(std::function<void(std::stop_token)> watch);

  // Asks every watcher to stop and waits until each has returned; later
  // starts are refused. Never fails.
  void stop_all() noexcept;

 private:
  struct Watcher {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Watcher> watchers_;
  bool stopped_ = false;
};

}  // namespace tw::launch
