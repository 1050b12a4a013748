#pragma once
// The guard that commands run before they change an instance.

#include <string_view>

#include "app/app.hpp"

namespace tw::app {

// Refuses with "Close the game before {activity}." while instance `id`'s game
// runs; otherwise ends the warm game, whatever instance it was started for.
void ensure_instance_idle(App& app, std::string_view id, std::string_view activity);

}  // namespace tw::app
