#include "commands/media/system_session.hpp"

#include "commands/media/session.hpp"
#include "commands/music/music.hpp"

namespace tw::app {

std::optional<music::MediaNow> SystemMediaSession::reading() { return system_media_reader()(); }

// The in-game panel shows the small cover of whatever plays now, the
// launcher's own player included.
asio::awaitable<std::optional<std::string>> SystemMediaSession::cover_data_url(CommandContext ctx) {
  std::optional<std::string> png = co_await now_playing_cover(ctx);
  if (!png) co_return std::nullopt;
  co_return "data:image/png;base64," + *png;
}

void SystemMediaSession::control(const std::string& action, std::optional<std::uint64_t> position_ms) {
  media::media_session().control(action, position_ms);
}

MediaSession::View SystemMediaSession::view() {
  std::shared_ptr<const media::SessionReading> r = media::media_session().reading();
  View v;
  v.now = media::media_session().now_in(*r);
  v.control = [r](const std::string& action, std::optional<std::uint64_t> position_ms) {
    media::media_session().control_in(*r, action, position_ms);
  };
  return v;
}

std::unique_ptr<platform::MprisWatch> SystemMediaSession::watch(std::function<void()> changed) {
  auto started = platform::MprisWatch::start(std::move(changed));
  watching_ = started != nullptr;
  return started;
}

}  // namespace tw::app
