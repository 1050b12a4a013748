/*
 * Answers what is playing from the shared player cells and the system's media session.
 */
#include "media/session.hpp"
#include "music/music.hpp"

namespace tw::app {

music::SessionReader system_media_reader() {
  // The session is queried anew on each call of the returned reader, not here.
  return []() -> std::optional<music::MediaNow> {
    auto now = media::media_session().now();
    if (!now) return std::nullopt;
    return music::MediaNow{media::media_now_value(*now)};
  };
}

music::NowPlaying now_playing_state() { return music::player_cells().now_playing_state(system_media_reader()); }

nlohmann::json now_playing_snapshot() {
  return music::now_playing_snapshot(music::player_cells(), system_media_reader());
}

}  // namespace tw::app
