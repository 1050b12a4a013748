#include "launch/step_warm.hpp"

#include <utility>

#include "launch/launcher.hpp"
#include "launch/warm_game.hpp"

namespace tw::launch {

WarmStep warm_game_step(LaunchBody body, const Clock& clock) {
  WarmStep step;
  step.stop = [](const Launcher& l) { return stop_instant_game(*l.games); };
  step.show = [&clock](const Launcher& l, std::string_view id) { return show_instant_game(l, id, clock); };
  step.schedule = [body = std::move(body)](const Launcher& l, std::uint64_t delay_ms) {
    schedule_instant_warm(l, delay_ms, body);
  };
  return step;
}

}  // namespace tw::launch
