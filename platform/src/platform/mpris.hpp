#pragma once
// Media players of other applications on the session D-Bus (MPRIS): their
// names, one reading of a player's `org.mpris.MediaPlayer2.Player`
// properties, and its transport methods. This is the launcher's system media
// session; what to show and what to tell the page is decided above it.
//
// How the session reading maps onto MPRIS:
// - a session is a player on the bus, `org.mpris.MediaPlayer2.{name}`; its
//   application id is `{name}` (an instance part such as ".instance42"
//   included); playerctld's proxy `org.mpris.MediaPlayer2.playerctld`
//   mirrors another player and is never listed;
// - the media properties are `Metadata`: `xesam:title`, `xesam:artist` (a
//   list, joined with ", "), `xesam:album`, `mpris:length` (microseconds),
//   `mpris:artUrl`, `mpris:trackid`;
// - the playback state is `PlaybackStatus` ("Playing" plays), the controls
//   `CanGoNext`, `CanGoPrevious`, `CanSeek`, `CanPause` (`CanControl` false
//   turns them all off);
// - the timeline is `Position` (microseconds). MPRIS gives it live, so there
//   is no last-update time to advance it from;
// - next, previous and play-or-pause are `Next`, `Previous`, `PlayPause`; a
//   jump is `SetPosition` on the track id, or `Seek` by the difference when
//   the item has none. MPRIS methods answer nothing, so a player "does not
//   take" a request exactly when its matching Can* property is false.
//
// Every bus call, connecting included, has its own time limit. A session
// bus that cannot be found or reached reads as "no bus", never as an error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _GMainContext;  // GLib's, for the watch below

namespace tw::platform {

inline constexpr std::string_view kMprisBusPrefix = "org.mpris.MediaPlayer2.";
inline constexpr std::chrono::milliseconds kMprisCallLimit{3000};
// Title, artist (the joined list) and album are cut to this many characters;
// an artUrl longer than this many bytes (beyond the data URL of the largest
// picture taken) reads as none.
inline constexpr std::size_t kMprisTextLimit = 1000;
inline constexpr std::size_t kMprisArtUrlLimit = 12 * 1024 * 1024;

// One reading of a player. A property the player did not give, or gave with
// a type it may not have, is empty.
struct MprisPlayerState {
  std::optional<std::string> playback_status;
  std::optional<std::string> title;
  std::optional<std::string> artist;  // the list joined with ", "
  std::optional<std::string> album;
  std::optional<std::int64_t> length_us;
  std::optional<std::string> art_url;
  std::optional<std::string> track_id;
  std::optional<std::int64_t> position_us;
  std::optional<bool> can_go_next;
  std::optional<bool> can_go_previous;
  std::optional<bool> can_seek;
  std::optional<bool> can_pause;
  std::optional<bool> can_control;
};

// One player as `MprisBus::read_all` found it.
struct MprisPlayerReading {
  std::string app_id;
  // None when the player did not answer in time; `error` then says why.
  std::optional<MprisPlayerState> state;
  // As `MprisBus::identity` gives it.
  std::optional<std::string> identity;
  std::string error;
};

// The session bus address: DBUS_SESSION_BUS_ADDRESS when set, else the
// socket `bus` in XDG_RUNTIME_DIR when it exists. Never starts a bus.
std::optional<std::string> session_bus_address();

// A private connection to the session bus, closed when this goes.
class MprisBus {
 public:
  // None when there is no session bus or it does not let us in within
  // `limit`: opening the connection and the bus's Hello together. Each later
  // call has `limit` of its own.
  static std::unique_ptr<MprisBus> connect(std::chrono::milliseconds limit = kMprisCallLimit);
  static std::unique_ptr<MprisBus> connect_to(const std::string& address,
                                              std::chrono::milliseconds limit = kMprisCallLimit);
  // The same, given up on at `deadline` when that comes before the limit, so
  // a reading with a deadline of its own ends by it, joining the bus included.
  static std::unique_ptr<MprisBus> connect(std::chrono::steady_clock::time_point deadline);
  static std::unique_ptr<MprisBus> connect_to(const std::string& address,
                                              std::chrono::steady_clock::time_point deadline);
  ~MprisBus();
  MprisBus(const MprisBus&) = delete;
  MprisBus& operator=(const MprisBus&) = delete;

  // The application ids of the players on the bus, in name order (the bus
  // lists names in no order of its own); none when the list cannot be read.
  std::optional<std::vector<std::string>> players() const;
  // The same, given up on at `deadline` when that comes before the limit.
  std::optional<std::vector<std::string>> players(std::chrono::steady_clock::time_point deadline) const;
  // None when the player does not answer with its properties in time; then
  // `error`, when given, receives the failure as the calls below give it.
  std::optional<MprisPlayerState> read(const std::string& app_id, std::string* error = nullptr) const;
  // Every player of `app_ids` read at once, their properties and identity,
  // in the order given: one that has not answered by `deadline` is given up
  // on, so the whole reading ends then however many players stay silent.
  std::vector<MprisPlayerReading> read_all(const std::vector<std::string>& app_ids,
                                           std::chrono::steady_clock::time_point deadline) const;
  // The player's name for people, its `Identity` (of `org.mpris.MediaPlayer2`,
  // e.g. "mpv Media Player" for every mpv, whatever its instance part); none
  // when it gives none, an empty one, or no answer in time. Cut like the
  // title.
  std::optional<std::string> identity(const std::string& app_id) const;

  // The transport methods. None when the player accepted the call; else the
  // failure as one text: the D-Bus error's message followed by its name in
  // parentheses, or the local failure's own message (a time-out).
  std::optional<std::string> next(const std::string& app_id) const;
  std::optional<std::string> previous(const std::string& app_id) const;
  std::optional<std::string> play_pause(const std::string& app_id) const;
  std::optional<std::string> set_position(const std::string& app_id, const std::string& track_id,
                                          std::int64_t position_us) const;
  std::optional<std::string> seek(const std::string& app_id, std::int64_t offset_us) const;

  struct Connection;

 private:
  friend class MprisWatch;
  MprisBus(std::unique_ptr<Connection> c, std::chrono::milliseconds limit);
  static std::unique_ptr<MprisBus> open_on(const std::string& address, std::chrono::milliseconds limit,
                                           std::chrono::steady_clock::time_point deadline, ::_GMainContext* on);
  std::optional<std::string> call_player(const std::string& app_id, const char* method, void* args) const;
  int limit_until(std::chrono::steady_clock::time_point deadline) const;
  std::unique_ptr<Connection> conn_;
  std::chrono::milliseconds limit_;
};

// Tells when a reading may have changed, so nobody has to poll: a player's
// `PropertiesChanged` (its state, item, controls or identity), its `Seeked`,
// and players coming and going on the bus (`NameOwnerChanged` of the
// `org.mpris.MediaPlayer2` names). A burst of signals (a new track changes
// several properties one after another) is told once, `kMprisSettle` after
// its first signal. Joining the bus is told too, once the watch hears
// everything (a reading taken before may be stale). A bus that closes is
// told as a change and joined again every `kMprisRejoin` until it answers. Its own thread, which sleeps while
// nothing happens; `changed` runs there. The bus is joined on that thread,
// so starting never waits; one that does not let us in leaves the watch
// silent.
inline constexpr std::chrono::milliseconds kMprisSettle{100};
inline constexpr std::chrono::milliseconds kMprisRejoin{30000};

class MprisWatch {
 public:
  // None when there is no session bus to join.
  static std::unique_ptr<MprisWatch> start(std::function<void()> changed);
  static std::unique_ptr<MprisWatch> start_on(const std::string& address, std::function<void()> changed);
  // Returns once the thread has ended; `changed` is not called after.
  ~MprisWatch();
  MprisWatch(const MprisWatch&) = delete;
  MprisWatch& operator=(const MprisWatch&) = delete;

  struct State;

 private:
  explicit MprisWatch(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tw::platform
