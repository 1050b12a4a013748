#pragma once
// What another application plays, as the system's media session reports it:
// the one record the page's player bar, the in-game client and the
// now-playing choice all read; and the track fields it shares with the
// page's own player (music/player.hpp), declared once.

#include <cstdint>
#include <string>

#include "record/record.hpp"

namespace tw::music {

// What plays, told alike by the page's own player and by another
// application's session: the fields both records are built on.
struct PlayingTrack {
  std::string title;
  std::string artist;
  std::string album;
  bool playing = false;
  std::uint64_t position_ms = 0;
  std::uint64_t duration_ms = 0;

  bool operator==(const PlayingTrack&) const = default;
};
// The record fields of a PlayingTrack, in their order, for a record built on
// it: its keys then sit among the record's own, with no object of their own.
#define TW_PLAYING_TRACK_FIELDS \
  TW_REQ(title), TW_REQ(artist), TW_REQ(album), TW_REQ(playing), TW_REQ(position_ms), TW_REQ(duration_ms)

struct MediaNow : PlayingTrack {
  std::string app;  // the player's name for people
  bool can_seek = false;
  bool can_next = false;
  bool can_previous = false;

  bool operator==(const MediaNow&) const = default;
};
TW_RECORD(MediaNow, TW_REQ(app), TW_PLAYING_TRACK_FIELDS, TW_REQ(can_seek), TW_REQ(can_next), TW_REQ(can_previous))

}  // namespace tw::music
