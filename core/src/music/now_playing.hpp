#pragma once
// The small cover of what plays now for the in-game client: the page's own
// player's track, else what the system's media session shows.

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace tw::http {
class HttpClient;
}

namespace tw::music {

class MediaSession;
class PlayerCells;

// The cover as the Base64 of a 64 by 64 PNG; none when there is none or it
// cannot be read. At most one reading of `session` is taken, on `waiting`
// (none while the page's own player plays), and awaited holding no thread;
// files are read and pictures decoded on `files`, and `web` fetches an https
// picture (none: it gives none).
asio::awaitable<std::optional<std::string>> now_playing_cover(const PlayerCells& cells, MediaSession& session,
                                                              std::shared_ptr<const http::HttpClient> web,
                                                              asio::thread_pool& waiting, asio::thread_pool& files);

}  // namespace tw::music
