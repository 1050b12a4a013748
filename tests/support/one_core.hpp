#pragma once
// Keeps the threads a test starts from here on one core, the first of those
// the test may use: a thread that wakes another then often waits while the
// woken one runs on, so a race between a thread's last steps and what the
// woken one does next shows within a few hundred rounds rather than hardly
// ever. The calling thread gets its cores back at the end; threads started
// meanwhile keep the one.

#include <pthread.h>
#include <sched.h>

namespace tw::test {

class OneCore {
 public:
  OneCore() {
    if (::pthread_getaffinity_np(::pthread_self(), sizeof(before_), &before_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    pinned_ = ::pthread_setaffinity_np(::pthread_self(), sizeof(one), &one) == 0;
  }
  ~OneCore() {
    if (pinned_) ::pthread_setaffinity_np(::pthread_self(), sizeof(before_), &before_);
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  cpu_set_t before_{};
  bool pinned_ = false;
};

}  // namespace tw::test
