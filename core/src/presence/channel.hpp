#pragma once
// The presence channel: an unbounded queue of presence messages from any
// number of senders to the one Discord worker. Sending never blocks; a send
// fails once the receiving end is gone, and the receiver learns that the
// channel is closed once every sending end is gone.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace tw::presence {

// An activity to show, or nothing: the presence is to be cleared.
using Message = std::optional<nlohmann::json>;

namespace detail {
struct ChannelCore {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Message> queue;
  int senders = 0;
  bool receiver = true;
};
}  // namespace detail

class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mu);
    ++core_->senders;
  }
  Sender(const Sender& other) : Sender(other.core_) {}
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    {
      std::lock_guard lock(core_->mu);
      --core_->senders;
    }
    core_->cv.notify_all();
  }

  // False when nobody receives any more; the message is dropped then.
  bool send(Message message) const {
    {
      std::lock_guard lock(core_->mu);
      if (!core_->receiver) return false;
      core_->queue.push_back(std::move(message));
    }
    core_->cv.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelCore> core_;
};

class Receiver {
 public:
  enum class Wait { message, timeout, closed };

  explicit Receiver(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    core_->receiver = false;
    core_->queue.clear();
  }

  // The next message, waiting at most `limit` (none: as long as it takes).
  // Messages still queued are handed out before a closed channel is
  // reported.
  Wait receive_for(std::optional<std::chrono::milliseconds> limit, Message& out) {
    std::unique_lock lock(core_->mu);
    const auto ready = [&] { return !core_->queue.empty() || core_->senders == 0; };
    if (limit) core_->cv.wait_for(lock, *limit, ready);
    else core_->cv.wait(lock, ready);
    if (!core_->queue.empty()) {
      out = std::move(core_->queue.front());
      core_->queue.pop_front();
      return Wait::message;
    }
    return core_->senders == 0 ? Wait::closed : Wait::timeout;
  }

 private:
  std::shared_ptr<detail::ChannelCore> core_;
};

// A new channel: its first sending end and its receiving end.
inline std::pair<Sender, Receiver> make_channel() {
  auto core = std::make_shared<detail::ChannelCore>();
  return {Sender(core), Receiver(core)};
}

}  // namespace tw::presence
