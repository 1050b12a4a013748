#pragma once
// What the page's own music player last reported, kept in memory only, and
// what plays now for the in-game client: the page's player or another
// application's media session. The back end never plays or times audio; a
// playing track's position is advanced from the report and the clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "files/page_path.hpp"
#include "music/media_now.hpp"
#include "record/record.hpp"

namespace tw::music {

struct OwnPlayer : PlayingTrack {
  // The track's file: it goes on to the in-game client, so it is read as
  // every page path is.
  files::PagePath path;

  bool operator==(const OwnPlayer&) const = default;
};
TW_RECORD(OwnPlayer, TW_REQ(path), TW_PLAYING_TRACK_FIELDS)

struct PlayerPrefs {
  double volume = 0;
  bool shuffle = false;
  std::string repeat;

  bool operator==(const PlayerPrefs&) const = default;
};
TW_RECORD(PlayerPrefs, TW_REQ(volume), TW_REQ(shuffle), TW_REQ(repeat))

struct NowPlaying {
  std::variant<std::monostate, OwnPlayer, MediaNow> what;
  bool is_nothing() const { return what.index() == 0; }
};

// The system's media session now; none when nothing is reported.
using SessionReader = std::function<std::optional<MediaNow>()>;

// The two cells of the last report, each behind its own lock.
class PlayerCells {
 public:
  explicit PlayerCells(const Clock& clock = system_clock()) : clock_(clock) {}

  // Replaces (or, with none, empties) the player; the prefs only when given.
  void report(std::optional<OwnPlayer> player, std::optional<PlayerPrefs> prefs);
  // The last prefs as {volume, shuffle, repeat}, or null.
  nlohmann::json player_prefs_snapshot() const;
  // A playing page player wins; else the session; else a paused page player.
  NowPlaying now_playing_state(const SessionReader& session) const;

 private:
  struct Reported {
    OwnPlayer player;
    std::chrono::steady_clock::time_point reported_at;
  };
  const Clock& clock_;
  Guarded<std::optional<Reported>> own_;
  Guarded<std::optional<PlayerPrefs>> prefs_;
};

// The launcher's one pair of cells.
PlayerCells& player_cells();

// `position + elapsed`, bounded by the larger of duration and position,
// without overflow.
std::uint64_t advanced_position(std::uint64_t position_ms, std::uint64_t duration_ms,
                                std::chrono::steady_clock::duration elapsed);

// The in-game client's view of what plays now: null, the session's object
// with `source`, `volume` and `key`, or the page player's object.
nlohmann::json now_playing_snapshot(const PlayerCells& cells, const SessionReader& session);

}  // namespace tw::music
