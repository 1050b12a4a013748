#include <nlohmann/json.hpp>

#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/base64.hpp"
#include "commands/media/session.hpp"
#include "music/cover.hpp"
#include "commands/music/music.hpp"

namespace tw::app {

music::SessionReader system_media_reader() {
  return [] { return media::media_session().now(); };
}

music::NowPlaying now_playing_state() { return music::player_cells().now_playing_state(system_media_reader()); }

nlohmann::json now_playing_snapshot() {
  return music::now_playing_snapshot(music::player_cells(), system_media_reader());
}

namespace {

// What plays now, from at most one reading of the system session (none is
// taken while the page's own player plays), awaited holding no thread; the
// reading comes with it for what follows.
struct NowPlayingRead {
  music::NowPlaying now;
  std::shared_ptr<const media::SessionReading> reading;  // none when none was taken
};

asio::awaitable<NowPlayingRead> read_now_playing(CommandContext ctx) {
  NowPlayingRead out;
  bool session_asked = false;
  out.now = music::player_cells().now_playing_state([&] {
    session_asked = true;
    return std::optional<music::MediaNow>();
  });
  if (!session_asked) co_return out;
  out.reading = co_await media::media_session().reading(ctx.app.runtime->waiting());
  out.now = music::player_cells().now_playing_state([&] { return media::media_session().now_in(*out.reading); });
  co_return out;
}

}  // namespace

asio::awaitable<std::optional<std::string>> now_playing_cover(CommandContext ctx) {
  asio::thread_pool& files = ctx.app.runtime->blocking();
  std::optional<std::string> bytes;
  std::optional<std::string> png;
  try {
    NowPlayingRead playing = co_await read_now_playing(ctx);
    if (std::holds_alternative<music::MediaNow>(playing.now.what)) {
      std::shared_ptr<const http::HttpClient> web = ctx.state.web_client;
      std::optional<std::string> url =
          co_await media::media_session().thumbnail_in(std::move(playing.reading), std::move(web), files);
      if (url) {
        if (auto comma = url->find(','); comma != std::string::npos)
          bytes = base64::decode(std::string_view(*url).substr(comma + 1));
      }
    } else if (const auto* own = std::get_if<music::OwnPlayer>(&playing.now.what)) {
      auto find = [path = own->path]() -> std::optional<std::string> {
        auto art = music::find_cover_art(path);
        if (!art) return std::nullopt;
        return std::move(art->bytes);
      };
      bytes = co_await async::run_blocking(files, std::move(find));
    }
    if (bytes) {
      auto small = [bytes = std::move(*bytes)] { return music::cover_png_64(bytes); };
      png = co_await async::run_blocking(files, std::move(small));
    }
  } catch (...) {
    png.reset();
  }
  if (!png) co_return std::nullopt;
  co_return base64::encode(*png);
}

}  // namespace tw::app
