/*
 * Reads the system's media players into one shared snapshot and answers from it what plays, with
 * which cover, and where a control request goes. Both forms of reading() join the flight; the
 * thread that gets to take the reading lands it and calls the waiters. The player is chosen while
 * the snapshot is taken, and now_in() remembers the one it showed, so a later thumbnail_in() or
 * control_in() stays with that player while the snapshot still lists it. The remembered ids and
 * the last cover outlive a snapshot.
 */
#include "music/media_session.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <future>
#include <system_error>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "async/await.hpp"
#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "music/media_art.hpp"
#include "platform/mpris.hpp"

namespace tw::music {
namespace {

// Looked for in this order anywhere in the lower-cased name, so patterns must be lower case and
// the first hit wins: "google-chrome" gives "Chrome".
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

bool is_playing(const platform::MprisPlayerState& st) { return st.playback_status == "Playing"; }

// Microseconds as whole milliseconds; a negative count is the start.
std::uint64_t us_to_ms(std::optional<std::int64_t> us) {
  // An absent count gives 0 as well. The division drops the remainder, so 1999 microseconds give 1
  // millisecond.
  if (!us || *us <= 0) return 0;
  return static_cast<std::uint64_t>(*us) / 1000;
}

// The MPRIS object path that stands for "no track". It cannot be the target of set_position, so
// control_in() seeks by an offset instead.
constexpr std::string_view kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Milliseconds as microseconds, the largest count when they do not fit.
std::int64_t ms_to_us(std::uint64_t ms) {
  // Compared before multiplying, so the product cannot overflow: 9223372036854775 ms still fits,
  // one more gives INT64_MAX.
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  return ms > kMax / 1000 ? INT64_MAX : static_cast<std::int64_t>(ms * 1000);
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Subtracting a negative number can only overflow upwards, a positive one only downwards, so the
  // sign of `b` picks the bound.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

}  // namespace

// Keeps what follows the last "!", drops a lower-case ".exe", then tries the known names.
// "Shop!Tune.exe" matches none and comes back as "Tune", in its own spelling.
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
  // An empty stem would be found in every id and hide all players, hence the test. `own_stem` must
  // already be lower case, as own_program_stem() gives it, since only the id is lowered here.
  if (!own_stem.empty() && lower.find(own_stem) != std::string::npos) return true;
  return lower.find("tarnwick") != std::string::npos;
}

std::string own_program_stem() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link gives an empty stem, which is_own_media_session() passes over.
  if (ec) return {};
  return text::to_lower(text::lossy_utf8(exe.stem().string()));
}

// Called only by a thread that was told to take the reading. The waiters run here, after land()
// has released the flight's lock. Callers that joined after a change are served by another turn of
// the loop, with a reading begun after that change.
void MediaSession::take_and_finish() {
  for (bool again = true; again;) {
    auto r = take_reading();
    auto landed = flight_.land();
    for (auto& w : landed.waiters) w(r);
    again = landed.again;
  }
}

void MediaSession::changed() { flight_.changed(); }

std::shared_ptr<const SessionReading> MediaSession::reading() {
  std::promise<std::shared_ptr<const SessionReading>> mine;
  auto result = mine.get_future();
  // Joining as a blocking caller takes over a reading that is posted but not begun. The waiter
  // refers to the local promise, so this frame must stay until it has been called; the wait on
  // `result` sees to that, whichever thread takes the reading.
  if (flight_.join([&mine](std::shared_ptr<const SessionReading> r) { mine.set_value(std::move(r)); }, true) ==
      ReadingFlight::Stage::taking)
    take_and_finish();
  return result.get();
}

asio::awaitable<std::shared_ptr<const SessionReading>> MediaSession::reading(asio::thread_pool& pool) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::shared_ptr<const SessionReading>)>(
      [this, &pool](auto handler) {
        // The waiter is called on the reading's thread: the caller goes on on
        // its own executor.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        // A std::function must be copyable while the coroutine's handler can only be moved, so the
        // waiter holds the handler through a shared pointer.
        ReadingFlight::Waiter resume = [held](std::shared_ptr<const SessionReading> r) mutable {
          // Handed over whole, none of it kept by this thread: once posted,
          // the caller may resume and end, and its runtime with it.
          auto taken = std::move(*held);
          held.reset();
          // Untracked, this copy of the executor does not count as work and cannot keep the
          // caller's runtime running.
          auto ex = asio::prefer(asio::get_associated_executor(taken), asio::execution::outstanding_work.untracked);
          asio::post(ex, [taken = std::move(taken), r = std::move(r)]() mutable { std::move(taken)(std::move(r)); });
        };
        // On `none` the flight already under way calls the waiter, so nothing more is posted. The
        // posted work holds a bare `this`: the session must outlive it.
        if (flight_.join(std::move(resume), false) != ReadingFlight::Stage::posted) return;
        asio::post(pool, [this] {
          // A blocking caller may have taken it meanwhile.
          if (flight_.claim_posted()) take_and_finish();
        });
      },
      asio::use_awaitable);
}

std::shared_ptr<const SessionReading> MediaSession::take_reading() {
  auto out = std::make_shared<SessionReading>();
  try {
    const auto deadline = std::chrono::steady_clock::now() + kReadingLimit;
    // Joining the bus is part of the reading: a bus slow to let us in
    // leaves less time for the players, not more time in all.
    std::shared_ptr<const platform::MprisBus> bus = platform::MprisBus::connect(deadline);
    // An early return leaves `bus` null and the players empty; control_in() tells from the null
    // bus that there is nothing to send to.
    if (!bus) return out;
    auto ids = bus->players(deadline);
    if (!ids) return out;
    // This program's own session is dropped before any player is read, so it is never taken for
    // another application.
    std::erase_if(*ids, [&](const std::string& id) { return is_own_media_session(id, own_stem_); });
    out->players = bus->read_all(*ids, deadline);
    // Set only once the players are read: a failure before this leaves the bus null. The snapshot
    // keeps the connection for control_in().
    out->bus = std::move(bus);
    out->chosen = pick(out->players);
  } catch (...) {
    // Any failure on the way reads as nothing playing.
  }
  return out;
}

// The first playing player wins, then the one last seen playing, then the first that answered.
// With A and B paused and B remembered, B is chosen although A is listed first; once A plays, A is
// chosen and remembered.
std::optional<std::string> MediaSession::pick(const std::vector<platform::MprisPlayerReading>& players) {
  const platform::MprisPlayerReading* first = nullptr;
  const std::optional<std::string> current = last_playing_.copy();
  const platform::MprisPlayerReading* last_played = nullptr;
  for (const auto& p : players) {
    if (!p.state) continue;  // silent: left out
    if (is_playing(*p.state)) {
      last_playing_.set(p.app_id);
      return p.app_id;
    }
    if (!first) first = &p;
    if (current && p.app_id == *current) last_played = &p;
  }
  // No player plays: the one that played last, while it is still there.
  if (last_played) return last_played->app_id;
  if (first) return first->app_id;
  return std::nullopt;
}

const platform::MprisPlayerReading* MediaSession::find(const SessionReading& r) const {
  auto by_id = [&](const std::string& id) -> const platform::MprisPlayerReading* {
    for (const auto& p : r.players)
      if (p.app_id == id) return &p;
    return nullptr;
  };
  // The player last shown comes before the one this reading chose, so a button pressed for it does
  // not reach another that has started since. Once it has left the list, the reading's choice is
  // used.
  if (auto remembered = last_app_id_.copy())
    if (auto* p = by_id(*remembered)) return p;
  return r.chosen ? by_id(*r.chosen) : nullptr;
}

std::optional<music::MediaNow> MediaSession::now_in(const SessionReading& r) {
  if (!r.chosen) return std::nullopt;
  const platform::MprisPlayerReading* chosen = nullptr;
  for (const auto& p : r.players)
    if (p.app_id == *r.chosen) chosen = &p;
  if (!chosen || !chosen->state) return std::nullopt;
  const platform::MprisPlayerState& st = *chosen->state;
  // A player without a title counts as nothing playing, and the remembered player stays as it was.
  if (!st.title || st.title->empty()) return std::nullopt;

  music::MediaNow out;
  out.title = *st.title;
  out.artist = st.artist.value_or("");
  out.album = st.album.value_or("");
  out.playing = is_playing(st);
  out.duration_ms = us_to_ms(st.length_us);
  out.position_ms = us_to_ms(st.position_us);
  // A length of 0 means unknown and sets no bound; otherwise a position past the end is shown as
  // the end.
  if (out.duration_ms > 0) out.position_ms = std::min(out.position_ms, out.duration_ms);
  // From here on find() prefers this player, for covers and controls alike.
  last_app_id_.set(chosen->app_id);
  // The player's own name for people, so two instances of one player read
  // alike; the bus name only when it gives none.
  out.app = app_display_name(chosen->identity.value_or(chosen->app_id));
  // A player that cannot be controlled offers none of the controls,
  // whatever its other flags say.
  const bool controls = st.can_control.value_or(true);
  // An unstated can_control counts as yes, the other flags as no. Seeking also needs a known
  // length.
  out.can_seek = controls && st.can_seek.value_or(false) && out.duration_ms > 0;
  out.can_next = controls && st.can_go_next.value_or(false);
  out.can_previous = controls && st.can_go_previous.value_or(false);
  return out;
}

asio::awaitable<std::optional<std::string>> MediaSession::thumbnail_in(std::shared_ptr<const SessionReading> r,
                                                                       std::shared_ptr<const http::HttpClient> web,
                                                                       asio::thread_pool& files) {
  std::string key;
  std::string art_url;
  {
    const platform::MprisPlayerReading* chosen = find(*r);
    if (!chosen || !chosen->state) co_return std::nullopt;
    const platform::MprisPlayerState& st = *chosen->state;
    // The key is made of the track's texts, not its art address, so the same track is answered
    // from the cache without fetching again.
    key = st.title.value_or("") + "|" + st.artist.value_or("") + "|" + st.album.value_or("");
    auto cached = cover_cache_.with([&](const auto& c) -> std::optional<std::string> {
      if (c && c->first == key) return c->second;
      return std::nullopt;
    });
    if (cached) co_return cached;
    if (!st.art_url || st.art_url->empty()) co_return std::nullopt;
    // Copied, so nothing past this block points into the snapshot while the coroutine waits.
    art_url = *st.art_url;
  }
  std::optional<std::string> png;
  try {
    std::optional<Picture> picture = co_await read_art_url(std::move(art_url), std::move(web), files);
    if (picture) {
      // Only a picture written anew reaches the page, never the bytes as read.
      auto write_anew = [bytes = std::move(picture->bytes)] { return page_cover_png(bytes); };
      // Decoding and encoding are heavy, so they run on the pool and not on the awaiting thread.
      png = co_await async::run_blocking(files, std::move(write_anew));
    }
  } catch (...) {
    png.reset();
  }
  if (!png) co_return std::nullopt;
  std::string url = "data:image/png;base64," + base64::encode(*png);
  // Holds one cover, replaced by the next. Failures are not stored, so a later call tries again.
  cover_cache_.set(std::pair{std::move(key), url});
  co_return url;
}

void MediaSession::control_in(const SessionReading& r, std::string_view action,
                              std::optional<std::uint64_t> position_ms) {
  if (!r.bus) throw Error("The system's media controls are not available.");
  const platform::MprisPlayerReading* chosen = find(r);
  if (!chosen) throw Error("Nothing is playing.");
  const bool known = action == "next" || action == "previous" || action == "toggle" || action == "seek";
  if (!known) throw Error(fmt::format("Unknown action {}.", action));
  // A player that gave no state is still listed, and its own error text is what the caller gets.
  if (!chosen->state) throw Error(chosen->error);
  const platform::MprisPlayerState& st = *chosen->state;
  const platform::MprisBus& bus = *r.bus;
  const std::string& id = chosen->app_id;
  // MPRIS methods answer nothing: a player refuses a request by turning the
  // matching property off.
  const bool controls = st.can_control.value_or(true);
  // A flag the player did not state refuses the request.
  auto allowed = [&](const std::optional<bool>& flag) { return controls && flag.value_or(false); };
  std::optional<std::string> error;
  if (action == "next") {
    if (!allowed(st.can_go_next)) throw Error("The player did not take that.");
    error = bus.next(id);
  } else if (action == "previous") {
    if (!allowed(st.can_go_previous)) throw Error("The player did not take that.");
    error = bus.previous(id);
  } else if (action == "toggle") {
    if (!allowed(st.can_pause)) throw Error("The player did not take that.");
    error = bus.play_pause(id);
  } else {
    if (!allowed(st.can_seek)) throw Error("The player did not take that.");
    // A seek without a position goes to the start.
    const std::int64_t target = ms_to_us(position_ms.value_or(0));
    // An absolute position needs a real track id. Without one the player is moved by the distance
    // from the position read: from 12 s to 30 s is an offset of 18000000 microseconds.
    if (st.track_id && *st.track_id != kNoTrack && !st.track_id->empty())
      error = bus.set_position(id, *st.track_id, target);
    else
      error = bus.seek(id, saturating_sub(target, st.position_us.value_or(0)));
  }
  if (error) throw Error(*error);
}

MediaSession& media_session() {
  // Made on the first call and shared by the whole process, so its callers share one flight and
  // one cover cache.
  static MediaSession session;
  return session;
}

std::unique_ptr<platform::MprisWatch> watch_media_session(MediaSession& session, std::function<void()> changed) {
  return platform::MprisWatch::start([&session, changed = std::move(changed)] {
    // Must come before the callback: a reading asked for from within it would otherwise join one
    // that began before the change. `session` is held by reference and must outlive the watch.
    session.changed();
    changed();
  });
}

}  // namespace tw::music
