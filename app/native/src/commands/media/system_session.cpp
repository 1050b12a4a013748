#include "commands/media/system_session.hpp"

#include <utility>

#include "app/app.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "music/media_session.hpp"
#include "commands/music/music.hpp"
#include "http/client.hpp"

namespace tw::app {

// The session waits on other programs over D-Bus: the waiting pool, not the
// blocking one. Every call shares the reading in flight and waits for it
// holding no thread, so the pool stays free for the transport call that
// follows; a cover holds none of its threads at all.
asio::awaitable<std::optional<music::MediaNow>> SystemMediaSession::page_now(CommandContext ctx) {
  auto reading = co_await music::media_session().reading(ctx.app.runtime->waiting());
  co_return music::media_session().now_in(*reading);
}

asio::awaitable<std::optional<std::string>> SystemMediaSession::page_cover(CommandContext ctx) {
  auto reading = co_await music::media_session().reading(ctx.app.runtime->waiting());
  std::shared_ptr<const http::HttpClient> web = ctx.state.web_client;
  co_return co_await music::media_session().thumbnail_in(std::move(reading), std::move(web),
                                                         ctx.app.runtime->blocking());
}

asio::awaitable<void> SystemMediaSession::page_control(CommandContext ctx, std::string action,
                                                       std::optional<std::uint64_t> position_ms) {
  auto reading = co_await music::media_session().reading(ctx.app.runtime->waiting());
  auto control = [reading, action = std::move(action), position_ms] {
    music::media_session().control_in(*reading, action, position_ms);
  };
  co_await async::run_blocking(ctx.app.runtime->waiting(), std::move(control));
}

std::optional<music::MediaNow> SystemMediaSession::reading() { return system_media_reader()(); }

// The in-game panel shows the small cover of whatever plays now, the
// launcher's own player included.
asio::awaitable<std::optional<std::string>> SystemMediaSession::cover_data_url(CommandContext ctx) {
  std::optional<std::string> png = co_await now_playing_cover(ctx);
  if (!png) co_return std::nullopt;
  co_return "data:image/png;base64," + *png;
}

void SystemMediaSession::control(const std::string& action, std::optional<std::uint64_t> position_ms) {
  music::media_session().control(action, position_ms);
}

MediaSession::View SystemMediaSession::view() {
  std::shared_ptr<const music::SessionReading> r = music::media_session().reading();
  View v;
  v.now = music::media_session().now_in(*r);
  v.control = [r](const std::string& action, std::optional<std::uint64_t> position_ms) {
    music::media_session().control_in(*r, action, position_ms);
  };
  return v;
}

std::unique_ptr<platform::MprisWatch> SystemMediaSession::watch(std::function<void()> changed) {
  auto started = music::watch_media_session(music::media_session(), std::move(changed));
  watching_ = started != nullptr;
  return started;
}

}  // namespace tw::app
