/*
 * Shows what the desktop's MPRIS players are playing and passes the page's controls on to them.
 * now() shares one bus reading among simultaneous callers; the reading picks a player and
 * remembers it in last_app_id_. thumbnail() and control() start from that remembered player
 * through find(), so the cover and the buttons belong to what was last shown. Reading and covers
 * answer a failure with nothing, while control() throws a message for the user.
 */
#include "commands/media/session.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "commands/media/art.hpp"
#include "platform/mpris.hpp"
#include "record/json_value.hpp"

namespace tw::media {
namespace {

// Matched as parts of a lower-case name, so the patterns must be lower case too. The first match
// wins, which makes the order count when a name holds two of them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kAppNames = {{
    {"spotify", "Spotify"},
    {"chrome", "Chrome"},
    {"msedge", "Edge"},
    {"firefox", "Firefox"},
    {"opera", "Opera"},
    {"brave", "Brave"},
    {"vlc", "VLC"},
    {"zunemusic", "Media Player"},
    {"music.ui", "Media Player"},
    {"itunes", "iTunes"},
    {"applemusic", "Apple Music"},
    {"discord", "Discord"},
}};

// Paused, stopped and an unreported status all count as not playing.
bool is_playing(const platform::MprisPlayerState& st) { return st.playback_status == "Playing"; }

// Microseconds as whole milliseconds; a negative count is the start.
std::uint64_t us_to_ms(std::optional<std::int64_t> us) {
  if (!us || *us <= 0) return 0;
  return static_cast<std::uint64_t>(*us) / 1000;
}

// The id MPRIS reserves for "no track". A position cannot be set on it, so control() moves by an
// offset instead.
constexpr std::string_view kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Milliseconds as microseconds, the largest count when they do not fit.
std::int64_t ms_to_us(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  return ms > kMax / 1000 ? INT64_MAX : static_cast<std::int64_t>(ms * 1000);
}

// An overflow stops at the nearer end: subtracting a negative number can only overflow upwards, so
// INT64_MAX minus -1 stays INT64_MAX.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

}  // namespace

// Takes what follows the last "!", drops ".exe" and looks for a known player:
// "Vendor.App!Spotify.exe" becomes "Spotify". An unknown name is returned in its own capitals.
std::string app_display_name(std::string_view app_id) {
  std::string_view name = app_id;
  if (auto bang = name.rfind('!'); bang != std::string_view::npos) name = name.substr(bang + 1);
  if (name.ends_with(".exe")) name.remove_suffix(4);
  const std::string lower = text::to_lower(name);
  for (const auto& [pattern, shown] : kAppNames)
    if (lower.find(pattern) != std::string::npos) return std::string(shown);
  return std::string(name);
}

bool is_own_media_session(std::string_view app_id, std::string_view own_stem) {
  if (app_id.empty()) return false;
  const std::string lower = text::to_lower(app_id);
  // The stem has to be lower case already, as own_program_stem gives it. An empty one is skipped
  // because it would be found in every name and hide every player.
  if (!own_stem.empty() && lower.find(own_stem) != std::string::npos) return true;
  return lower.find("tarnwick") != std::string::npos;
}

std::string own_program_stem() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // With no stem to go by, is_own_media_session still has the launcher's fixed name to match.
  if (ec) return {};
  return text::to_lower(text::lossy_utf8(exe.stem().string()));
}

std::string serialize_media_now(const std::optional<MediaNow>& now) { return record::write_json(now); }

// Goes through the written text, so the value has the same fields as serialize_media_now gives.
nlohmann::json media_now_value(const MediaNow& now) { return record::parse_json(record::write_json(now)); }

std::optional<MediaNow> MediaSession::now() {
  // Filled only for the caller that finds no reading under way; that caller does the reading and
  // the others wait for its result.
  std::optional<std::promise<std::optional<MediaNow>>> mine;
  std::shared_future<std::optional<MediaNow>> shared;
  {
    std::lock_guard lock(flight_mu_);
    if (flight_) {
      shared = *flight_;
    } else {
      mine.emplace();
      flight_ = mine->get_future().share();
    }
  }
  // Waits after the lock is released. The reading caller needs flight_mu_ again before it sets the
  // result, so waiting under the lock would block both for good.
  if (!mine) return shared.get();
  std::optional<MediaNow> result;
  // Nothing may escape from here: flight_ would stay set, and later callers would be handed a
  // reading that never succeeds.
  try {
    result = read_now();
  } catch (...) {
    // Any failure on the way reads as nothing playing.
  }
  {
    std::lock_guard lock(flight_mu_);
    // Cleared before the result is set, so a caller arriving now starts a fresh reading. Those
    // already waiting hold their own copy of the future.
    flight_.reset();
  }
  mine->set_value(result);
  return result;
}

// The first player that is playing wins and is remembered in last_playing_. Otherwise the choice
// is the one remembered there, then the first on the list.
std::optional<MediaSession::Pick> MediaSession::pick(const platform::MprisBus& bus) {
  auto ids = bus.players();
  if (!ids) return std::nullopt;
  std::optional<Pick> fallback;
  std::vector<Pick> others;
  for (const auto& id : *ids) {
    if (is_own_media_session(id, own_stem_)) continue;
    Pick p{id, bus.read(id)};
    if (p.state && is_playing(*p.state)) {
      last_playing_.set(id);
      return p;
    }
    // A player whose state could not be read stays a candidate, so a pick may come without a state
    // and callers must check.
    others.push_back(std::move(p));
  }
  if (others.empty()) return std::nullopt;
  // No player plays: the one that played last, while it is still there.
  if (auto current = last_playing_.copy()) {
    for (auto& p : others)
      if (p.id == *current) return std::move(p);
  }
  return std::move(others.front());
}

// The remembered player is returned without a state, which the caller reads itself. Once it has
// left the bus, the choice is made afresh by pick().
std::optional<MediaSession::Pick> MediaSession::find(const platform::MprisBus& bus) {
  if (auto remembered = last_app_id_.copy()) {
    if (auto ids = bus.players()) {
      if (std::find(ids->begin(), ids->end(), *remembered) != ids->end()) return Pick{*remembered, std::nullopt};
    }
  }
  return pick(bus);
}

std::optional<MediaNow> MediaSession::read_now() {
  auto bus = platform::MprisBus::connect();
  if (!bus) return std::nullopt;
  auto chosen = pick(*bus);
  if (!chosen || !chosen->state) return std::nullopt;
  const platform::MprisPlayerState& st = *chosen->state;
  // A player without a title counts as nothing to show, and last_app_id_ keeps its earlier value.
  if (!st.title || st.title->empty()) return std::nullopt;

  MediaNow out;
  out.title = *st.title;
  out.artist = st.artist.value_or("");
  out.album = st.album.value_or("");
  out.playing = is_playing(st);
  out.duration_ms = us_to_ms(st.length_us);
  out.position_ms = us_to_ms(st.position_us);
  // Players can report a position past the end: 200,500 ms of a 200,000 ms track becomes 200,000.
  // A length of 0 means unknown and must not pull the position to 0.
  if (out.duration_ms > 0) out.position_ms = std::min(out.position_ms, out.duration_ms);
  last_app_id_.set(chosen->id);
  // The player's own name for people, so two instances of one player read
  // alike; the bus name only when it gives none.
  out.app = app_display_name(bus->identity(chosen->id).value_or(chosen->id));
  // A player that cannot be controlled offers none of the controls,
  // whatever its other flags say.
  const bool controls = st.can_control.value_or(true);
  // An unreported can_control counts as yes, but an unreported flag for a single control counts as
  // no. Seeking also needs a known length.
  out.can_seek = controls && st.can_seek.value_or(false) && out.duration_ms > 0;
  out.can_next = controls && st.can_go_next.value_or(false);
  out.can_previous = controls && st.can_go_previous.value_or(false);
  return out;
}

std::optional<std::string> MediaSession::thumbnail(const http::HttpClient* web) {
  try {
    auto bus = platform::MprisBus::connect();
    if (!bus) return std::nullopt;
    auto chosen = find(*bus);
    if (!chosen) return std::nullopt;
    if (!chosen->state) chosen->state = bus->read(chosen->id);
    if (!chosen->state) return std::nullopt;
    const platform::MprisPlayerState& st = *chosen->state;
    // Title, artist and album stand for the track, so a player that changes only its art URL for
    // the same track keeps the cached cover.
    std::string key = st.title.value_or("") + "|" + st.artist.value_or("") + "|" + st.album.value_or("");
    auto cached = cover_cache_.with([&](const auto& c) -> std::optional<std::string> {
      if (c && c->first == key) return c->second;
      return std::nullopt;
    });
    // Answered before the art URL is looked at, which saves fetching and encoding the same cover
    // on every call.
    if (cached) return cached;
    if (!st.art_url || st.art_url->empty()) return std::nullopt;
    auto picture = read_art_url(*st.art_url, web);
    if (!picture) return std::nullopt;
    // Only a picture written anew reaches the page, never the bytes as read.
    auto png = page_cover_png(picture->bytes);
    if (!png) return std::nullopt;
    std::string url = "data:image/png;base64," + base64::encode(*png);
    // One cover is kept, replaced by the next track's. Failures are not stored, so a cover that
    // could not be read is tried again on the next call.
    cover_cache_.set(std::pair{std::move(key), url});
    return url;
  } catch (...) {
    return std::nullopt;
  }
}

void MediaSession::control(std::string_view action, std::optional<std::uint64_t> position_ms) {
  auto bus = platform::MprisBus::connect();
  if (!bus) throw Error("The system's media controls are not available.");
  auto chosen = find(*bus);
  if (!chosen) throw Error("Nothing is playing.");
  // An unknown action is refused before the player is asked anything, which also lets the last
  // branch below take "seek" for granted.
  const bool known = action == "next" || action == "previous" || action == "toggle" || action == "seek";
  if (!known) throw Error(fmt::format("Unknown action {}.", action));
  std::string failure;
  // Read afresh, since the flags and position shown on the page may have changed by now.
  auto st = bus->read(chosen->id, &failure);
  if (!st) throw Error(failure);
  // MPRIS methods answer nothing: a player refuses a request by turning the
  // matching property off.
  const bool controls = st->can_control.value_or(true);
  auto allowed = [&](const std::optional<bool>& flag) { return controls && flag.value_or(false); };
  std::optional<std::string> error;
  if (action == "next") {
    if (!allowed(st->can_go_next)) throw Error("The player did not take that.");
    error = bus->next(chosen->id);
  } else if (action == "previous") {
    if (!allowed(st->can_go_previous)) throw Error("The player did not take that.");
    error = bus->previous(chosen->id);
  } else if (action == "toggle") {
    // One flag decides for both directions: can_pause is asked even when the press would start
    // playback.
    if (!allowed(st->can_pause)) throw Error("The player did not take that.");
    error = bus->play_pause(chosen->id);
  } else {
    if (!allowed(st->can_seek)) throw Error("The player did not take that.");
    // A seek without a position goes to the start.
    const std::int64_t target = ms_to_us(position_ms.value_or(0));
    // An absolute position needs a real track id. Without one the offset is worked out: from
    // 60,000,000 to 90,000,000 microseconds is a seek of +30,000,000. An unreported position
    // counts as 0.
    if (st->track_id && *st->track_id != kNoTrack && !st->track_id->empty())
      error = bus->set_position(chosen->id, *st->track_id, target);
    else
      error = bus->seek(chosen->id, saturating_sub(target, st->position_us.value_or(0)));
  }
  if (error) throw Error(*error);
}

MediaSession& media_session() {
  // Built on the first call and shared from then on, so all callers see the same remembered
  // player, reading under way and cached cover.
  static MediaSession session;
  return session;
}

}  // namespace tw::media
