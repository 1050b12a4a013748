#pragma once
// An event sink that keeps every event, for tests that check what was sent.

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "report/events.hpp"

namespace tw::test {

struct RecordedEvent {
  std::string name;
  std::string payload;  // the JSON text as sent
};

class RecordingSink final : public report::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), std::move(payload_json)});
    }
    cv_.notify_all();
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<RecordedEvent> named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until at least `n` events called `name` arrived; false on time-out.
  bool wait_for(std::string_view name, std::size_t n,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t c = 0;
      for (const auto& e : events_) c += e.name == name;
      return c >= n;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace tw::test
