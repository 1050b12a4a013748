#pragma once
// A thread with a chosen stack size, for work that needs more stack than a
// default thread gives and that the caller waits for; and thread names, so a
// long-lived helper thread can be told apart in the system's tools.

#include <cstddef>
#include <functional>

namespace tw::platform {

// Runs `body` on a new thread whose stack is `stack_bytes` and waits for it.
// Throws tw::Error with the system's message when the thread cannot be
// created; an exception thrown by `body` is rethrown here.
void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Names the calling thread (at most 15 bytes are kept). Failures are ignored.
void name_current_thread(const char* name) noexcept;

}  // namespace tw::platform
