#pragma once
// The services record of a test: the test's hooks stand for whichever of the
// warm game, the presence and the readings they implement, or the opener
// that plays the desktop.

#include <memory>
#include <type_traits>

#include "app/services.hpp"

namespace tw::test {

template <class H>
app::Services services_of(const std::shared_ptr<H>& hooks, app::Services s = {}) {
  if constexpr (std::is_base_of_v<app::WarmGameControl, H>) s.warm = hooks;
  if constexpr (std::is_base_of_v<app::Presence, H>) s.presence = hooks;
  if constexpr (std::is_base_of_v<launch::GameReadings, H>) s.readings = hooks;
  return s;
}

// Services whose desktop opener is `opener`.
inline app::Services with_opener(std::shared_ptr<platform::Opener> opener, app::Services s = {}) {
  s.opener = std::move(opener);
  return s;
}

}  // namespace tw::test
