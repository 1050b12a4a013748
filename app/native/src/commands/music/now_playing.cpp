/*
 * Answers what plays now by handing the music module two sources, the page player's cells and the
 * system media session, so no playback state is kept here.
 */
#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "commands/music/music.hpp"
#include "music/media_session.hpp"
#include "music/now_playing.hpp"

namespace tw::app {

music::SessionReader system_media_reader() {
  // The session is asked when the reader is called, not when it is made.
  return [] { return music::media_session().now(); };
}

music::NowPlaying now_playing_state() { return music::player_cells().now_playing_state(system_media_reader()); }

nlohmann::json now_playing_snapshot() {
  return music::now_playing_snapshot(music::player_cells(), system_media_reader());
}

asio::awaitable<std::optional<std::string>> now_playing_cover(CommandContext ctx) {
  // Takes the session itself, not a reader, and both pools.
  co_return co_await music::now_playing_cover(music::player_cells(), music::media_session(), ctx.state.web_client,
                                              ctx.app.runtime->waiting(), ctx.app.runtime->blocking());
}

}  // namespace tw::app
