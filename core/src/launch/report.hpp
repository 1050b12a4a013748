#pragma once
// `LaunchReport`: what a run tells the application around it (events,
// presence, window). The application gives each `Launcher` one.

#include <cstdint>
#include <string>

#include "launch/events.hpp"

namespace tw::launch {

// Callable from any thread; none of them throws.
class LaunchReport {
 public:
  virtual ~LaunchReport() = default;
  // A game event for the page.
  virtual void emit(GameEvent event) = 0;
  virtual void set_presence_starting(const std::string& name, const std::string& minecraft,
                                     std::uint64_t start_ms) = 0;
  virtual void clear_presence_details() = 0;
  // A game the player watches has started: the window steps aside when the
  // player wants that.
  virtual void minimize_for_launch() = 0;
  // The last running game has ended: a window a launch minimised comes back.
  virtual void restore_window() = 0;
};

}  // namespace tw::launch
