#pragma once
// What another application plays, read from the system media session (the
// MPRIS players of platform/mpris.hpp): the session to show, one reading of
// it for the page's player bar and the in-game client, its cover, and the
// transport requests sent to it. The launcher's own web view may publish a
// player of its own; it is recognised by its id and never shown or driven.
// MPRIS has no current session of the system's: when no player plays, the
// one this process last saw playing stands for it. Nothing here fails toward
// a reader: a bus or player that does not answer reads as nothing playing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/guarded.hpp"
#include "music/media_flight.hpp"
#include "music/media_now.hpp"
#include "platform/mpris.hpp"

namespace tw::http {
class HttpClient;
}

namespace tw::music {

// The player's name for people: a known application's own name, else the
// name given (after any "!", without an exact ".exe"). Given the player's
// MPRIS Identity, else its application id.
std::string app_display_name(std::string_view app_id);
// Whether an id is the launcher's own: it holds `own_stem` (the lower-cased
// name of the running program) or "tarnwick", in any letter case.
bool is_own_media_session(std::string_view app_id, std::string_view own_stem);
// The running program's file name without its extension, lower-cased; empty
// when it cannot be learnt.
std::string own_program_stem();

// One look at the system session, shared by every media call that asked
// for it meanwhile: the bus it was taken on, the players there and those
// of them that answered in time.
struct SessionReading {
  std::shared_ptr<const platform::MprisBus> bus;  // none: no bus
  // Every player on the bus but the launcher's own, in name order; one that
  // did not answer in time has no state.
  std::vector<platform::MprisPlayerReading> players;
  std::optional<std::string> chosen;  // the player a reading shows, of those that answered
};

// The whole reading (joining the bus, listing and reading every player) ends
// by this, however many players stay silent; a player silent until then is
// left out.
inline constexpr std::chrono::milliseconds kReadingLimit = platform::kMprisCallLimit;

// The system session as the launcher sees it. Its cells each have their own
// lock, held only to copy or replace a value, never across a bus call.
class MediaSession {
 public:
  explicit MediaSession(std::string own_stem = own_program_stem()) : own_stem_(std::move(own_stem)) {}

  // One reading, taken on this thread unless one is already being taken:
  // then this waits for that one and shares it, so a bus that answers
  // slowly never holds more than one reading's worth of calls.
  std::shared_ptr<const SessionReading> reading();
  // The same without holding a thread while it waits: a reading that has to
  // be taken is taken on `pool`.
  asio::awaitable<std::shared_ptr<const SessionReading>> reading(asio::thread_pool& pool);

  // What a reading shows; nothing when there is no bus, no player or no
  // title. Remembers the player it showed.
  std::optional<music::MediaNow> now_in(const SessionReading& r);
  std::optional<music::MediaNow> now() { return now_in(*reading()); }

  // The picture of the item the session that the last reading showed (else
  // the one `r` shows) plays, as a data URL of a PNG written anew from the
  // decoded picture (bytes that do not decode as one give none). The last
  // picture is kept by the item's title, artist and album, so asking again
  // for the same item reads nothing. `web` fetches https pictures (none: they
  // give none); a file is read and every picture decoded on `files`, the
  // pool for disk and image work. Nothing here holds a thread while it waits
  // on the network, so a slow cover never keeps a reading from the pool it
  // is taken on.
  asio::awaitable<std::optional<std::string>> thumbnail_in(std::shared_ptr<const SessionReading> r,
                                                           std::shared_ptr<const http::HttpClient> web,
                                                           asio::thread_pool& files);

  // Sends "next", "previous", "toggle" or "seek" (to `position_ms`, the
  // start when none) to the session the last reading showed, else to the
  // one a reading would show. Throws tw::Error with the sentence for the
  // page when there is no bus or no session, the action is unknown, the
  // player does not take it (its Can* property is false) or the call fails.
  void control_in(const SessionReading& r, std::string_view action, std::optional<std::uint64_t> position_ms);
  void control(std::string_view action, std::optional<std::uint64_t> position_ms) {
    control_in(*reading(), action, position_ms);
  }

  // The players changed (the bus said so): a caller from now on gets a
  // reading that began after the change, never one taken before it.
  void changed();

  // The application id the last successful reading showed.
  std::optional<std::string> last_app_id() const { return last_app_id_.copy(); }

 private:
  // Takes the reading and hands it to everyone waiting for it.
  void take_and_finish();
  std::shared_ptr<const SessionReading> take_reading();
  std::optional<std::string> pick(const std::vector<platform::MprisPlayerReading>& players);
  // The player a call goes to: the one last shown while it is on the bus,
  // else the one the reading shows; none when there is neither.
  const platform::MprisPlayerReading* find(const SessionReading& r) const;

  const std::string own_stem_;
  Guarded<std::optional<std::string>> last_app_id_;
  // The player most recently seen playing: MPRIS has no current session of
  // the system's, so this stands for it when no player plays.
  Guarded<std::optional<std::string>> last_playing_;
  // The last picture read: (title|artist|album, data URL).
  Guarded<std::optional<std::pair<std::string, std::string>>> cover_cache_;
  ReadingFlight flight_;
};

// The launcher's one session view.
MediaSession& media_session();

// Calls `changed`, on a thread of its own, whenever what the session shows
// may have changed (a player came or went, changed its item, state or
// controls, or jumped), from MPRIS's own signals, until the returned watch
// goes; none without a session bus. `session` hears of the change before
// `changed` is called, so a reading asked for then is one that began after
// it.
std::unique_ptr<platform::MprisWatch> watch_media_session(MediaSession& session, std::function<void()> changed);

}  // namespace tw::music
