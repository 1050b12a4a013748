// The in-game music panel: what plays now and its cover, playback control
// (another application's media session directly, the launcher's own player
// through the page), the library and its folders, and Spotify.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "app/events.hpp"
#include "app/services.hpp"
#include "async/await.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/page_path.hpp"
#include "ipc/requests.hpp"
#include "music/library.hpp"
#include "commands/music/music.hpp"
#include "music/player.hpp"
#include "record/json_value.hpp"

namespace tw::ipc {

using json = nlohmann::json;

namespace {

constexpr std::size_t kMaxFolders = 64;

struct MusicAction {
  std::string_view name;
  bool may_go_to_session;
};

constexpr std::array<MusicAction, 11> kActions{{
    {"next", true},
    {"previous", true},
    {"toggle", true},
    {"seek", true},
    {"volume_up", true},
    {"volume_down", true},
    {"volume", false},
    {"repeat", false},
    {"shuffle", false},
    {"play_track", false},
    {"play_folder", false},
}};

// Each request below may read the system media session over D-Bus: the pool
// for outside waits, not the blocking one.
asio::thread_pool& pool(const Request& r) { return r.app.runtime->waiting(); }

music::SessionReader session_of(const Request& r) {
  std::shared_ptr<app::MediaSession> media = r.state.services.media;
  return [media] { return media->reading(); };
}

// "music-control" is the page's order to its player: when it cannot be
// sent, the request fails.
void send_music_control(const Request& r, app::MusicControlEvent event) {
  r.app.emit_or_throw(app::Events::music_control, event);
}

// `value` counts seconds, the session milliseconds: negative is 0, fractions
// of a millisecond go, and a position past the largest count is that count.
std::optional<std::uint64_t> position_ms(const json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  const double ms = value->get<double>() * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

json library_reply(music::MusicLibrary library) {
  json value = music::music_library_value(std::move(library));
  value["prefs"] = music::player_cells().player_prefs_snapshot();
  return value;
}

}  // namespace

asio::awaitable<json> music_now_request(const Request& r) {
  auto snapshot = [session = session_of(r)] { return music::now_playing_snapshot(music::player_cells(), session); };
  try {
    co_return co_await async::run_blocking(pool(r), std::move(snapshot));
  } catch (...) {
    co_return nullptr;
  }
}

asio::awaitable<json> music_cover_request(const Request& r) {
  std::shared_ptr<app::MediaSession> media = r.state.services.media;
  std::optional<std::string> png;
  try {
    png = co_await media->cover_data_url(r.ctx());
  } catch (...) {
    png.reset();
  }
  co_return json{{"png", png ? json(*png) : json(nullptr)}};
}

asio::awaitable<json> music_control_request(const Request& r) {
  const std::string action = r.text("action");
  const MusicAction* known = nullptr;
  for (const MusicAction& a : kActions)
    if (a.name == action) known = &a;
  if (!known) throw make_error("Unknown music action \"{}\".", action);

  const json* value = r.member("value");
  const app::MusicOrder order{action, r.optional_text("folder"), r.optional_text("path"),
                              value && value->is_number() ? std::optional(value->get<double>()) : std::nullopt};

  if (known->may_go_to_session) {
    // One reading decides where the request goes and is the one the control
    // acts on: a silent player costs the reading's deadline once, not twice.
    std::shared_ptr<app::MediaSession> media = r.state.services.media;
    auto state_now = [media] {
      std::optional<app::MediaSession::View> seen;
      music::NowPlaying now = music::player_cells().now_playing_state([&] {
        seen = media->view();
        return seen->now;
      });
      return std::pair{std::move(now), std::move(seen)};
    };
    auto [now, seen] = co_await async::run_blocking(pool(r), std::move(state_now));
    if (std::holds_alternative<music::MediaNow>(now.what) && seen && seen->control) {
      if (action == "volume_up" || action == "volume_down")
        throw Error("Change the volume in the app that plays (Tarnwick only sets its own player's volume).");
      auto control = [control = std::move(seen->control), action, position = position_ms(value)] {
        control(action, position);
      };
      co_await async::run_blocking(pool(r), std::move(control));
      co_return nullptr;
    }
  }
  send_music_control(r, {order});
  co_return nullptr;
}

asio::awaitable<json> music_library_request(const Request& r) {
  music::MusicLibrary library = co_await app::load_music_library(r.ctx());
  co_return library_reply(std::move(library));
}

// Each folder is read as the page's command reads its paths: a full path,
// kept in its plain spelling; any other refuses the request with "invalid
// path", since a relative one would be taken against the launcher's working
// folder.
asio::awaitable<json> music_folders_request(const Request& r) {
  std::vector<std::string> folders;
  if (const json* list = r.member("folders"); list && list->is_array()) {
    for (const json& f : *list) {
      if (folders.size() == kMaxFolders) break;
      if (f.is_string()) folders.push_back(files::plain_page_path(f.get_ref<const std::string&>()));
    }
  }
  music::MusicLibrary library = co_await app::store_music_folders(r.ctx(), std::move(folders));
  send_music_control(r, {app::MusicReload{}});
  co_return library_reply(std::move(library));
}

asio::awaitable<json> spotify_search_request(const Request& r) {
  co_return co_await app::spotify_search_online(r.state, r.text("query"));
}

asio::awaitable<json> spotify_open_request(const Request& r) {
  app::open_spotify_link(r.state, r.text("kind"), r.text("id"));
  co_return nullptr;
}

}  // namespace tw::ipc
