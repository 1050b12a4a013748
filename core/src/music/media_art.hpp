#pragma once
// The picture a media player names in `mpris:artUrl`: a local file, an
// https address or a data URL. Pictures are read whole, up to 8 MiB, and
// reach the page only decoded and written anew: a player may name any file
// the user can read. Every failure is "no picture".

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace tw::http {
class HttpClient;
}

namespace tw::music {

inline constexpr std::uint64_t kMaxThumbnailBytes = 8'388'608;
inline constexpr std::chrono::seconds kThumbnailFetchLimit{10};
// The page's cover is at most this many pixels on a side.
inline constexpr int kPageCoverSide = 256;

struct Picture {
  std::string mime;  // as the source gave it; may be empty
  std::string bytes;
};

// `file://` is read only as a regular file, on `files` (the pool for disk
// work); `https://` is awaited on `web` (none: no picture) with its own time
// limit, holding no thread meanwhile; `data:` is decoded. Any other address
// gives none, as does an empty picture or one above the limit.
asio::awaitable<std::optional<Picture>> read_art_url(std::string url, std::shared_ptr<const http::HttpClient> web,
                                                     asio::thread_pool& files);

// The picture as a new PNG of at most kPageCoverSide pixels on a side,
// proportions kept, when its bytes decode as a PNG, JPEG, GIF or WebP
// picture of at most 64 megapixels (judged on the header before decoding);
// none for anything else, whatever type the source gave.
std::optional<std::string> page_cover_png(std::string_view bytes);

}  // namespace tw::music
