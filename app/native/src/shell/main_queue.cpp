#include "shell/main_queue.hpp"

#include <glib.h>

namespace tw::shell {

MainQueue::~MainQueue() {
  std::lock_guard lock(mu_);
  if (source_) g_source_remove(source_);
  source_ = 0;
  work_.clear();
}

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mu_);
  work_.push_back(std::move(work));
  // One idle source drains everything queued, so the order is the queue's and
  // not the main loop's choice among sources.
  if (!source_) source_ = g_idle_add(&MainQueue::drain, this);
}

int MainQueue::drain(void* self) {
  auto* q = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q->mu_);
    batch.swap(q->work_);
    q->source_ = 0;
  }
  for (auto& w : batch) {
    try {
      w();
    } catch (...) {
      // One failed delivery must not stop the others.
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace tw::shell
