#pragma once
// Who the browser transport lets in: which new connection takes a slot,
// which one gives its slot up for it, which is answered 503 or closed
// unanswered, and whether an event stream may open. Bookkeeping only: the
// transport does the closing and the answering, so this is tested without
// a socket.

#include <algorithm>
#include <cstddef>
#include <list>
#include <optional>
#include <utility>

namespace tw::shell {

// What a connection is doing: waiting for a request's head (it may then be
// closed to make room: `idle` after an answer, before any other), busy with
// a request, or holding an event stream (then it has left the connections'
// slots). `refused`: its answer is going out or it lingers for the client's
// last bytes; it serves nobody and is the first to give up its slot.
enum class Phase { waiting, idle, busy, streaming, refused };

// A stream that cannot keep up loses its connection rather than growing
// without bound: at this many events waiting, or past `max_bytes` waiting.
inline constexpr std::size_t max_queued_events = 10000;

// Whether one more event of `next_bytes` would put a stream, with `queued`
// events of `queued_bytes` waiting (the one being written included), past
// its bound. One event alone always goes, however large.
inline bool backlog_refuses(std::size_t queued, std::size_t queued_bytes, std::size_t next_bytes,
                            std::size_t max_bytes) {
  return queued >= max_queued_events || (queued_bytes > 0 && queued_bytes + next_bytes > max_bytes);
}

// `Key` names a connection (the transport's own handle; a number in tests).
template <class Key>
class Admission {
 public:
  Admission(std::size_t max_connections, std::size_t max_streams)
      : max_connections_(max_connections), max_streams_(max_streams) {}

  struct Arrival {
    enum class Verdict {
      admitted,     // it holds a slot, as `waiting`
      turned_away,  // answered 503 at once, then closed: call `turned_away_done`
      closed,       // closed unanswered: those being told already are as many as the cap
    };
    Verdict verdict;
    // Admitted in its place: to be closed now (its slot is already free).
    std::optional<Key> evicted;
  };

  // Room for one more connection: at the cap, the oldest refused one (its
  // answer sent or going out) gives up its slot, else the oldest one kept
  // alive after an answer, else the oldest one still waiting for its first
  // request's head, so neither a flood of refused requests nor connections
  // that never send one can keep a proper client out. Event streams hold no
  // slot and are never evicted.
  Arrival arrive(Key key) {
    Arrival a{Arrival::Verdict::admitted, std::nullopt};
    if (slots_.size() >= max_connections_) {
      auto victim = oldest_evictable();
      if (victim == slots_.end()) {
        if (turned_away_ >= max_connections_) return {Arrival::Verdict::closed, std::nullopt};
        ++turned_away_;
        return {Arrival::Verdict::turned_away, std::nullopt};
      }
      a.evicted = std::move(victim->first);
      slots_.erase(victim);
    }
    slots_.emplace_back(std::move(key), Phase::waiting);
    return a;
  }

  // A connection answered 503 is gone.
  void turned_away_done() {
    if (turned_away_ > 0) --turned_away_;
  }

  // Ignored for a connection that holds no slot.
  void set_phase(const Key& key, Phase phase) {
    if (auto it = find(key); it != slots_.end()) it->second = phase;
  }

  // The connection gives up its slot (closed, or evicted); no-op when it
  // holds none.
  void leave(const Key& key) {
    if (auto it = find(key); it != slots_.end()) slots_.erase(it);
  }

  // An event stream asked for on this connection: true lets it in (it then
  // holds no slot, and counts among the streams until `stream_closed`);
  // false when the streams are at their own cap, to be answered 503.
  bool open_stream(const Key& key) {
    if (streams_ >= max_streams_) return false;
    leave(key);
    ++streams_;
    return true;
  }
  void stream_closed() {
    if (streams_ > 0) --streams_;
  }

  std::size_t connections() const { return slots_.size(); }
  std::size_t streams() const { return streams_; }
  bool holds_slot(const Key& key) const { return find(key) != slots_.end(); }
  std::optional<Phase> phase(const Key& key) const {
    auto it = find(key);
    if (it == slots_.end()) return std::nullopt;
    return it->second;
  }

 private:
  using Slots = std::list<std::pair<Key, Phase>>;  // oldest first

  typename Slots::iterator oldest_evictable() {
    for (const Phase phase : {Phase::refused, Phase::idle, Phase::waiting}) {
      auto it = std::find_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s.second == phase; });
      if (it != slots_.end()) return it;
    }
    return slots_.end();
  }
  typename Slots::iterator find(const Key& key) {
    return std::find_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s.first == key; });
  }
  typename Slots::const_iterator find(const Key& key) const {
    return std::find_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s.first == key; });
  }

  const std::size_t max_connections_;
  const std::size_t max_streams_;
  Slots slots_;
  std::size_t turned_away_ = 0;
  std::size_t streams_ = 0;
};

}  // namespace tw::shell
