/*
 * Turns a pasted link into a kind and an id, and those into a saved entry, an address to open or a
 * path on the online service. Parsing, opening and the item look-up each check kind and id
 * themselves, the look-up by looser id lengths and fewer kinds. The embed request is the only
 * network call here, and its failure costs just the title and picture, not the entry.
 */
#include "music/spotify.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/text.hpp"
#include "http/client.hpp"

namespace tw::music {
namespace {

constexpr std::array<std::string_view, 6> kKinds = {"track", "album", "artist", "playlist", "show", "episode"};

bool is_kind(std::string_view k) { return std::find(kKinds.begin(), kKinds.end(), k) != kKinds.end(); }

// Plain ASCII ranges keep the answer independent of the locale. An empty text passes, so both
// callers check the length as well.
bool all_alnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string web_address(std::string_view kind, std::string_view id) {
  return fmt::format("https://{}/{}/{}", kSpotifyWebHost, kind, id);
}

}  // namespace

bool is_spotify_id(std::string_view id) {
  return id.size() >= kMinSpotifyIdLength && id.size() <= kMaxSpotifyIdLength && all_alnum(id);
}

bool is_spotify_lookup_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxSpotifyIdLength && all_alnum(id);
}

std::vector<std::string> spotify_path_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The last segment sets `start` to one past the size, which ends the loop; an empty path takes
  // one round and adds nothing.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto seg = path.substr(start, end - start);
    // Dropping empty and language segments makes "intl-de/track/ID" and "track//ID" both give
    // "track", "ID", so the kind is first either way.
    if (!seg.empty() && !seg.starts_with("intl-")) out.emplace_back(seg);
    start = end + 1;
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_spotify_link(std::string_view link) {
  std::string_view t = text::trim(link);
  std::vector<std::string> segments;
  if (t.starts_with("spotify:")) {
    std::string_view rest = t.substr(8);
    std::size_t start = 0;
    while (true) {
      auto end = rest.find(':', start);
      // Empty pieces are kept here, unlike in a web path: "spotify:track:ID" gives "track", "ID",
      // while "spotify::track:ID" starts with an empty kind and is refused below.
      segments.emplace_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  } else {
    if (t.starts_with("https://")) {
      t.remove_prefix(8);
    } else if (t.starts_with("http://")) {
      t.remove_prefix(7);
    }
    auto slash = t.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // The scheme is optional, but the host must match exactly, so a port, a user name or capital
    // letters in it make the link none of ours.
    auto host = t.substr(0, slash);
    if (host != kSpotifyWebHost && host != kSpotifyPlayHost) return std::nullopt;
    auto path = t.substr(slash + 1);
    path = path.substr(0, path.find_first_of("?#"));
    segments = spotify_path_segments(path);
  }
  // Segments after the second are ignored.
  if (segments.size() < 2) return std::nullopt;
  const auto& kind = segments[0];
  const auto& id = segments[1];
  if (!is_kind(kind) || !is_spotify_id(id)) return std::nullopt;
  return std::make_pair(kind, id);
}

asio::awaitable<files::SpotifyLink> spotify_embed_entry(const http::HttpClient& client, std::string embed_base,
                                                        std::string kind, std::string id,
                                                        std::chrono::milliseconds limit) {
  // The fallback entry is complete before anything is sent, so each early return below hands back
  // something that can be saved.
  files::SpotifyLink entry{kind, id, fmt::format("Spotify {}", kind), std::nullopt};
  http::Request req;
  req.url = embed_base + "/oembed?" + text::form_encode({{"url", web_address(kind, id)}});
  req.timeout = limit;
  std::optional<http::Response> res;
  try {
    res = co_await client.send(std::move(req));
  } catch (...) {
    // Unreachable or slow: the plain title stays.
  }
  if (!res || res->status >= 400) co_return entry;
  // With exceptions turned off, a body that is not JSON comes back as a discarded value instead of
  // throwing out of the coroutine.
  auto reply = nlohmann::json::parse(res->body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) co_return entry;
  if (auto t = reply.find("title"); t != reply.end() && t->is_string() && !t->get<std::string>().empty()) {
    std::string title = text::lossy_utf8(t->get<std::string>());
    entry.title = std::string(text::cut_chars(title, 120));
  }
  if (auto i = reply.find("thumbnail_url"); i != reply.end() && i->is_string()) {
    auto url = i->get<std::string>();
    // Any other scheme leaves the entry without an image but keeps the title already read.
    if (url.starts_with("https://")) entry.image = std::move(url);
  }
  co_return entry;
}

void add_spotify_entry(std::vector<files::SpotifyLink>& list, files::SpotifyLink entry) {
  // Only kind and id are compared, so adding an item again moves it to the front with its new
  // title and image. Removing it first also keeps a full list whole: 100 entries become 99, then
  // 100, and nothing falls off the end, whereas a new item makes 101 and the last one goes.
  std::erase_if(list, [&](const files::SpotifyLink& l) { return l.kind == entry.kind && l.id == entry.id; });
  list.insert(list.begin(), std::move(entry));
  if (list.size() > kMaxSpotifyLinks) list.resize(kMaxSpotifyLinks);
}

std::string spotify_open_address(std::string_view kind, std::string_view id, bool app_handler) {
  // The in-game client sends ids the page never would: the rule of the
  // links the page saves holds here too.
  if (!is_kind(kind) || !is_spotify_id(id)) throw Error("Not a Spotify link.");
  return app_handler ? fmt::format("spotify:{}:{}", kind, id) : web_address(kind, id);
}

std::string spotify_item_path(std::string_view kind, std::string_view id) {
  // Narrower than `kKinds`: a track, show or episode can be saved and opened but not looked up
  // here.
  const bool looked_up = kind == "album" || kind == "artist" || kind == "playlist";
  if (!looked_up || !is_spotify_lookup_id(id)) throw Error("That is not a Spotify album, artist or playlist.");
  return fmt::format("/v1/spotify/item?kind={}&id={}", kind, id);
}

std::string spotify_search_path(std::string_view query) {
  return "/v1/spotify/search?q=" + text::form_encode(text::trim(query));
}

}  // namespace tw::music
