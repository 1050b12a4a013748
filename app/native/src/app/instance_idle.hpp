#pragma once
// The guards that commands run before they change an instance. Whether a
// game runs or starts is the game tables' own rule (launch::GameTables).

#include <string_view>

#include "app/app.hpp"

namespace tw::app {

// Refuses with "Close the game before {activity}." while instance `id`'s game
// runs; otherwise ends the warm game, whatever instance it was started for.
void ensure_instance_idle(App& app, std::string_view id, std::string_view activity);

// Repair and delete move or rewrite files a starting game is about to read,
// so a game being started counts as running: refuses with "Close the game
// first." while `id` is busy; otherwise ends the warm game.
void ensure_game_closed(App& app, std::string_view id);

}  // namespace tw::app
