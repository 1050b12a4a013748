/*
 * Uses pthreads directly because std::thread cannot choose a stack size. The new thread's outcome
 * comes back to the waiting caller through a Job.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <exception>

#include "base/error.hpp"

namespace tw::platform {

namespace {

// Lives on the caller's stack, which outlasts the thread because the caller joins it before
// returning or rethrowing.
struct Job {
  const std::function<void()>* body;
  std::exception_ptr error;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->body)();
  } catch (...) {
    // An exception must not leave a thread's start routine, as that would end the process.
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) throw sys_error(e);
  Job job{&body, nullptr};
  pthread_t thread;
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  // Skipped when the size was refused, for example as too small; pthread calls return their error
  // code, so `e` is used and not errno.
  if (e == 0) e = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (e) throw sys_error(e);
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

void name_current_thread(const char* name) noexcept {
  // Linux takes 16 bytes with the terminator and refuses longer names outright, hence the cut; the
  // zero fill supplies the terminator.
  char cut[16] = {};
  for (std::size_t i = 0; i < sizeof cut - 1 && name[i] != '\0'; ++i) cut[i] = name[i];
  (void)pthread_setname_np(pthread_self(), cut);
}

}  // namespace tw::platform
