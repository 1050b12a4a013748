#pragma once
// The instant the process started, from which the start-up time reported by
// `app_ready` is measured.

#include <chrono>

namespace tw::app {

// Takes the start instant unless it was taken already. main calls it first
// thing; static initialisation of this library takes it too, whichever comes
// first wins.
void mark_process_start() noexcept;

// The start instant; taken now when nothing took it before.
std::chrono::steady_clock::time_point process_start() noexcept;

}  // namespace tw::app
