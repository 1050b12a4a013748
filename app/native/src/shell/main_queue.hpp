#pragma once
// Work handed to the GTK main thread from any thread, run there in the order
// it was handed over. The web view may only be touched on that thread, and
// replies and events must reach the page in the order they were sent.

#include <deque>
#include <functional>
#include <mutex>

namespace tw::shell {

class MainQueue {
 public:
  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  ~MainQueue();

  void post(std::function<void()> work);

 private:
  static int drain(void* self);

  std::mutex mu_;
  std::deque<std::function<void()>> work_;
  unsigned source_ = 0;  // the pending idle source, 0 when none
};

}  // namespace tw::shell
