#include "commands/media/system_session.hpp"

#include "commands/media/session.hpp"
#include "commands/music/music.hpp"

namespace tw::app {

std::optional<music::MediaNow> SystemMediaSession::reading() { return system_media_reader()(); }

// The in-game panel shows the small cover of whatever plays now, the
// launcher's own player included.
std::optional<std::string> SystemMediaSession::cover_data_url(const App& state) {
  std::optional<std::string> png = now_playing_cover(state);
  if (!png) return std::nullopt;
  return "data:image/png;base64," + *png;
}

void SystemMediaSession::control(const std::string& action, std::optional<std::uint64_t> position_ms) {
  media::media_session().control(action, position_ms);
}

std::unique_ptr<platform::MprisWatch> SystemMediaSession::watch(std::function<void()> changed) {
  auto started = platform::MprisWatch::start(std::move(changed));
  watching_ = started != nullptr;
  return started;
}

}  // namespace tw::app
