#pragma once
// The warm game: one game started ahead, hidden, for the instance the player
// most likely plays next, with the fingerprint of what its launch started
// and the cell that holds the time it was shown (0 while still warm).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "launch/running_game.hpp"

namespace tw::launch {

class WarmGame {
 public:
  std::string instance_id;
  std::string fingerprint;
  std::shared_ptr<RunningGame> child;  // the handle the watcher holds too
  // Written once, at the handover; read without a lock by the watcher.
  std::shared_ptr<std::atomic<std::uint64_t>> shown_at_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t started_ms = 0;
};

}  // namespace tw::launch
