#pragma once
// The in-game link's waiting room: the connections that have not sent their
// secret line yet, oldest first, at most a set number of them. A seat is
// held as long as its handle lives; seating one past the limit drops the
// longest waiting one through the action it came with. No socket here: the
// action is whatever ends that connection's wait.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tw::ipc {

class WaitingRoom : public std::enable_shared_from_this<WaitingRoom> {
 public:
  using Drop = std::function<void()>;
  // A limit of 0 counts as 1.
  explicit WaitingRoom(std::size_t limit);

  // Seats a connection until the returned seat goes; past the limit the
  // longest waiting one is dropped through its `drop`, called here once the
  // room's lock is let go. The room must be held by a shared_ptr; a seat may
  // outlive it.
  std::shared_ptr<void> enter(Drop drop);

  // How many are seated.
  std::size_t seated() const;

 private:
  void leave(std::uint64_t id);

  const std::size_t limit_;
  mutable std::mutex mu_;
  std::uint64_t next_ = 0;
  std::deque<std::pair<std::uint64_t, Drop>> seats_;
};

}  // namespace tw::ipc
