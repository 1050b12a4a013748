/*
 * Binds the warm game's three actions into a `WarmStep` and gives other callers entry points that
 * go through the launcher's own step and tolerate a missing one.
 */
#include "launch/step_warm.hpp"

#include <utility>

#include "launch/launcher.hpp"
#include "launch/step_list.hpp"
#include "launch/warm_game.hpp"

namespace tw::launch {

WarmStep warm_game_step(LaunchBody body, const Clock& clock) {
  WarmStep step;
  step.stop = [](const Launcher& l) { return stop_instant_game(*l.games); };
  // The clock is held by reference, so a temporary passed here would dangle by the time of a
  // handover.
  step.show = [&clock](const Launcher& l, std::string_view id) { return show_instant_game(l, id, clock); };
  step.schedule = [body = std::move(body)](const Launcher& l, std::uint64_t delay_ms) {
    // `body` is copied on each call, which leaves the step able to schedule again.
    schedule_instant_warm(l, delay_ms, body);
  };
  return step;
}

bool stop_warm_game(const Launcher& l) { return l.steps && l.steps->warm.stop && l.steps->warm.stop(l); }

bool show_warm_game(const Launcher& l, std::string_view id) {
  return l.steps && l.steps->warm.show && l.steps->warm.show(l, id);
}

void schedule_warm_up(const Launcher& l, std::uint64_t delay_ms) {
  if (l.steps && l.steps->warm.schedule) l.steps->warm.schedule(l, delay_ms);
}

}  // namespace tw::launch
