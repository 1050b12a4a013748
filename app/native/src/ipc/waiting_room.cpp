/*
 * Numbers each connection as it enters; the returned handle is a null pointer whose deleter still
 * runs and gives up that number's seat, finding nothing if it was dropped before.
 */
#include "ipc/waiting_room.hpp"

#include <algorithm>
#include <optional>

namespace tw::ipc {

WaitingRoom::WaitingRoom(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

std::shared_ptr<void> WaitingRoom::enter(Drop drop) {
  std::optional<Drop> dropped;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = ++next_;
    seats_.emplace_back(id, std::move(drop));
    if (seats_.size() > limit_) {
      dropped = std::move(seats_.front().second);
      seats_.pop_front();
    }
  }
  // Called unlocked, because the action may release its own seat, and `leave` takes the same
  // non-recursive mutex.
  if (dropped) (*dropped)();
  return std::shared_ptr<void>(nullptr, [room = weak_from_this(), id](void*) {
    if (auto r = room.lock()) r->leave(id);
  });
}

std::size_t WaitingRoom::seated() const {
  std::lock_guard lock(mu_);
  return seats_.size();
}

void WaitingRoom::leave(std::uint64_t id) {
  std::lock_guard lock(mu_);
  std::erase_if(seats_, [id](const auto& s) { return s.first == id; });
}

}  // namespace tw::ipc
