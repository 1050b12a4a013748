/*
 * Stores the last report with the steady time it arrived and works out the position only when
 * somebody asks, so no timer runs. The choice between the page's player and the session is made in
 * one place, and the JSON for the in-game client is built from its result.
 */
#include "music/player.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "record/json_value.hpp"

namespace tw::music {

void PlayerCells::report(std::optional<OwnPlayer> player, std::optional<PlayerPrefs> prefs) {
  if (player) {
    auto at = clock_.steady_now();
    own_.set(Reported{std::move(*player), at});
  } else {
    own_.set(std::nullopt);
  }
  if (prefs) prefs_.set(std::move(prefs));
}

nlohmann::json PlayerCells::player_prefs_snapshot() const {
  return prefs_.with([](const std::optional<PlayerPrefs>& p) -> nlohmann::json {
    if (!p) return nullptr;
    return nlohmann::json{{"volume", p->volume}, {"shuffle", p->shuffle}, {"repeat", p->repeat}};
  });
}

std::uint64_t advanced_position(std::uint64_t position_ms, std::uint64_t duration_ms,
                                std::chrono::steady_clock::duration elapsed) {
  // A negative span would turn into a huge unsigned number in the cast below. It can occur when a
  // report lands after the reader took its time but before it read the cell.
  if (elapsed < std::chrono::steady_clock::duration::zero()) elapsed = {};
  auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // At 170000 of 180000 ms with 15 s gone, the room is 10000 and the result 180000. With duration
  // 0 and position 5000 the room is 0, so the position stays put. Adding no more than the room is
  // also what rules out overflow.
  const std::uint64_t limit = std::max(duration_ms, position_ms);
  const std::uint64_t room = limit - position_ms;
  return position_ms + std::min(ms, room);
}

NowPlaying PlayerCells::now_playing_state(const SessionReader& session) const {
  const auto now = clock_.steady_now();
  std::optional<OwnPlayer> own = own_.with([&](const std::optional<Reported>& r) -> std::optional<OwnPlayer> {
    if (!r) return std::nullopt;
    OwnPlayer copy = r->player;
    if (copy.playing) copy.position_ms = advanced_position(copy.position_ms, copy.duration_ms, now - r->reported_at);
    return copy;
  });
  // Returning before `session` is called matters to callers: now_playing_cover learns from the
  // missing call that it needs no reading.
  if (own && own->playing) return {*own};
  if (session) {
    try {
      if (auto s = session()) return {std::move(*s)};
    } catch (...) {
      // A failing session reads as none.
    }
  }
  if (own) return {*own};
  return {};
}

PlayerCells& player_cells() {
  static PlayerCells cells;
  return cells;
}

nlohmann::json now_playing_snapshot(const PlayerCells& cells, const SessionReader& session) {
  NowPlaying state = cells.now_playing_state(session);
  if (auto* s = std::get_if<MediaNow>(&state.what)) {
    nlohmann::json obj = record::parse_json(record::write_json(*s));
    obj["source"] = s->app;
    obj["volume"] = false;
    // The key names the item and leaves out position and state, so pausing or seeking keeps it the
    // same while another title, artist or album changes it.
    obj["key"] = fmt::format("pc|{}|{}|{}", s->title, s->artist, s->album);
    return obj;
  }
  if (auto* own = std::get_if<OwnPlayer>(&state.what)) {
    nlohmann::json obj = nlohmann::json::object();
    obj["source"] = "Tarnwick";
    obj["title"] = own->title;
    obj["artist"] = own->artist;
    obj["album"] = own->album;
    obj["playing"] = own->playing;
    obj["position_ms"] = own->position_ms;
    obj["duration_ms"] = own->duration_ms;
    obj["volume"] = true;
    obj["key"] = "own|" + own->path.native();
    obj["path"] = own->path.native();
    obj["prefs"] = cells.player_prefs_snapshot();
    return obj;
  }
  return nullptr;
}

}  // namespace tw::music
