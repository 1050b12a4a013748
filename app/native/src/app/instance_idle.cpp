/*
 * Checks the game tables first and ends the warm game only when that check passes, so a refused
 * command throws with the warm game left as it was.
 */
#include "app/instance_idle.hpp"
#include "app/services.hpp"

#include <string>

#include "base/error.hpp"

namespace tw::app {

void ensure_instance_idle(App& app, std::string_view id, std::string_view activity) {
  if (app.games.running(std::string(id))) throw make_error("Close the game before {}.", activity);
  app.services.warm->stop_instant_game(app);
}

void ensure_game_closed(App& app, std::string_view id) {
  if (app.games.busy(std::string(id))) throw Error("Close the game first.");
  app.services.warm->stop_instant_game(app);
}

}  // namespace tw::app
