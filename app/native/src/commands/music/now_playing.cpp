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

std::optional<std::string> now_playing_cover(const App& state) {
  try {
    music::NowPlaying now = now_playing_state();
    std::string bytes;
    if (std::holds_alternative<music::MediaNow>(now.what)) {
      auto url = media::media_session().thumbnail(state.web_client.get());
      if (!url) return std::nullopt;
      auto comma = url->find(',');
      if (comma == std::string::npos) return std::nullopt;
      bytes = base64::decode(std::string_view(*url).substr(comma + 1));
    } else if (const auto* own = std::get_if<music::OwnPlayer>(&now.what)) {
      auto art = music::find_cover_art(own->path);
      if (!art) return std::nullopt;
      bytes = std::move(art->bytes);
    } else {
      return std::nullopt;
    }
    auto png = music::cover_png_64(bytes);
    if (!png) return std::nullopt;
    return base64::encode(*png);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tw::app
