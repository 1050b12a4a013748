/*
 * Defines the constructor where `GameReadings` is complete, as `make_shared` needs.
 */
#include "launch/launcher.hpp"

#include "launch/readings.hpp"

namespace tw::launch {

Launcher::Launcher() : readings(std::make_shared<GameReadings>()) {}

}  // namespace tw::launch
