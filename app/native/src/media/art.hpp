#pragma once
// The picture a media player names in `mpris:artUrl`: a local file, an
// https address or a data URL. Pictures are read whole, up to 8 MiB; every
// failure is "no picture".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::http {
class HttpClient;
}

namespace tw::media {

inline constexpr std::uint64_t kMaxThumbnailBytes = 8'388'608;
inline constexpr std::chrono::seconds kThumbnailFetchLimit{10};

struct Picture {
  std::string mime;  // as the source gave it; may be empty
  std::string bytes;
};

// `file://` is read only as a regular file; `https://` goes through `web`
// (none: no picture) with its own time limit; `data:` is decoded. Any other
// address gives none, as does an empty picture or one above the limit.
std::optional<Picture> read_art_url(const std::string& url, const http::HttpClient* web);

// The MIME type a data URL carries: the given one when it begins with
// "image/" (exact letters), else "image/png".
std::string thumbnail_mime(std::string_view given);

}  // namespace tw::media
