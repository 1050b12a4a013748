#include "app/instance_idle.hpp"

#include <string>

#include "base/error.hpp"

namespace tw::app {

void ensure_instance_idle(App& app, std::string_view id, std::string_view activity) {
  const bool running = app.running_games.with([&](const auto& games) { return games.contains(std::string(id)); });
  if (running) throw make_error("Close the game before {}.", activity);
  app.hooks->stop_instant_game(app);
}

}  // namespace tw::app
