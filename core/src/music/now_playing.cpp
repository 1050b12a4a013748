/*
 * Finds out who plays, takes the picture bytes from the session's data URL or from the own track's
 * file, then shrinks and encodes them. The reading that decided who plays is handed on to the
 * cover look-up, so both work from the same look at the bus. An exception on the way ends as no
 * cover.
 */
#include "music/now_playing.hpp"

#include <utility>
#include <variant>

#include "async/await.hpp"
#include "base/base64.hpp"
#include "music/cover.hpp"
#include "music/media_session.hpp"
#include "music/player.hpp"

namespace tw::music {
namespace {

// What plays now, from at most one reading of the system session (none is
// taken while the page's own player plays), awaited holding no thread; the
// reading comes with it for what follows.
struct NowPlayingRead {
  NowPlaying now;
  std::shared_ptr<const SessionReading> reading;  // none when none was taken
};

asio::awaitable<NowPlayingRead> read_now_playing(const PlayerCells& cells, MediaSession& session,
                                                 asio::thread_pool& waiting) {
  NowPlayingRead out;
  bool session_asked = false;
  // The reader given here only notes that it was called. The cells call it just when no page
  // player is playing, so the flag tells whether a reading is worth taking.
  out.now = cells.now_playing_state([&] {
    session_asked = true;
    return std::optional<MediaNow>();
  });
  if (!session_asked) co_return out;
  out.reading = co_await session.reading(waiting);
  // The cells are asked again after the wait, so a page player that started meanwhile still wins;
  // `reading` is then set although `now` holds the own player.
  out.now = cells.now_playing_state([&] { return session.now_in(*out.reading); });
  co_return out;
}

}  // namespace

asio::awaitable<std::optional<std::string>> now_playing_cover(const PlayerCells& cells, MediaSession& session,
                                                              std::shared_ptr<const http::HttpClient> web,
                                                              asio::thread_pool& waiting, asio::thread_pool& files) {
  std::optional<std::string> bytes;
  std::optional<std::string> png;
  try {
    NowPlayingRead playing = co_await read_now_playing(cells, session, waiting);
    if (std::holds_alternative<MediaNow>(playing.now.what)) {
      std::optional<std::string> url = co_await session.thumbnail_in(std::move(playing.reading), std::move(web), files);
      if (url) {
        // The Base64 part of a data URL follows its first comma: "data:image/png;base64,AAAA"
        // gives "AAAA".
        if (auto comma = url->find(','); comma != std::string::npos)
          bytes = base64::decode(std::string_view(*url).substr(comma + 1));
      }
    } else if (const auto* own = std::get_if<OwnPlayer>(&playing.now.what)) {
      auto find = [path = own->path]() -> std::optional<std::string> {
        auto art = find_cover_art(path);
        if (!art) return std::nullopt;
        return std::move(art->bytes);
      };
      bytes = co_await async::run_blocking(files, std::move(find));
    }
    if (bytes) {
      auto small = [bytes = std::move(*bytes)] { return cover_png_64(bytes); };
      png = co_await async::run_blocking(files, std::move(small));
    }
  } catch (...) {
    png.reset();
  }
  if (!png) co_return std::nullopt;
  co_return base64::encode(*png);
}

}  // namespace tw::music
