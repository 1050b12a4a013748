#include "launch/watchers.hpp"

#include <atomic>
#include <string>
#include <system_error>
#include <utility>

#include "base/error.hpp"

namespace tw::launch {

void GameWatchers::start(std::function<void(std::stop_token)> watch) {
  std::list<Watcher> finished;
  std::lock_guard lock(mu_);
  if (stopped_) throw Error("the launcher is closing");
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), watchers_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([watch = std::move(watch), done](std::stop_token stop) {
      watch(std::move(stop));
      done->store(true);
    });
    watchers_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    throw Error(std::string("cannot start the game's watcher: ") + e.what());
  }
  // `finished` goes after the lock: each of them has returned, so its join
  // does not wait.
}

void GameWatchers::stop_all() noexcept {
  std::list<Watcher> all;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    all.swap(watchers_);
  }
  for (auto& w : all) w.thread.request_stop();
  // Each jthread joins as it goes, outside the lock.
  all.clear();
}

}  // namespace tw::launch
