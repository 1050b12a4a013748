#pragma once
// Saved Spotify items: the link parser, the embed service's title and image
// for a new item, the list rules, and the addresses an item opens at. The
// launcher never plays Spotify audio.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "files/settings.hpp"

namespace tw::http {
class HttpClient;
}

namespace tw::music {

inline constexpr std::string_view kSpotifyWebHost = "open.spotify.com";
inline constexpr std::string_view kSpotifyPlayHost = "play.spotify.com";
inline constexpr std::size_t kMaxSpotifyLinks = 100;
// The shortest and longest id of an item the launcher takes.
inline constexpr std::size_t kMinSpotifyIdLength = 10;
inline constexpr std::size_t kMaxSpotifyIdLength = 40;
inline constexpr std::chrono::milliseconds kSpotifyEmbedLimit = std::chrono::seconds(8);

// The rule for an item's id, whether it comes in a link or from the
// in-game client: 10 to 40 ASCII letters and digits.
bool is_spotify_id(std::string_view id);
// The page's look-up of an album, artist or playlist is looser: 1 to 40
// ASCII letters and digits, still nothing that could change the query.
bool is_spotify_lookup_id(std::string_view id);

std::vector<std::string> spotify_path_segments(std::string_view path);
// The kind and id of a Spotify link, or none.
std::optional<std::pair<std::string, std::string>> parse_spotify_link(std::string_view link);

// The new entry for a parsed item: the embed service's title and image when
// it answers within `limit`, else "Spotify {kind}" and no image.
asio::awaitable<files::SpotifyLink> spotify_embed_entry(const http::HttpClient& client, std::string embed_base,
                                                        std::string kind, std::string id,
                                                        std::chrono::milliseconds limit = kSpotifyEmbedLimit);

// Puts `entry` at the front, without an older copy, at most 100 entries.
void add_spotify_entry(std::vector<files::SpotifyLink>& list, files::SpotifyLink entry);

// The address an item opens at: the app's own protocol when a handler for
// it is registered, else the web address. Throws "Not a Spotify link." for
// another kind, or an id that is not `is_spotify_id`.
std::string spotify_open_address(std::string_view kind, std::string_view id, bool app_handler);

// The online service's path for the details of an album, artist or
// playlist. Throws "That is not a Spotify album, artist or playlist." for
// another kind or an id that is not `is_spotify_lookup_id`, before anything is
// asked; both are then safe in a query as they are.
std::string spotify_item_path(std::string_view kind, std::string_view id);
// The online service's path of a search for `query`, trimmed and
// form-encoded; an empty query is asked too.
std::string spotify_search_path(std::string_view query);

}  // namespace tw::music
