#pragma once
// The system's media session as the in-game link sees it: the MPRIS view
// of the launcher, its 64 by 64 cover and its controls.

#include <cstdint>
#include <optional>
#include <string>

#include "app/services.hpp"

namespace tw::app {

class SystemMediaSession : public MediaSession {
 public:
  std::optional<music::MediaNow> reading() override;
  std::optional<std::string> cover_data_url(const App& state) override;
  void control(const std::string& action, std::optional<std::uint64_t> position_ms) override;
};

}  // namespace tw::app
