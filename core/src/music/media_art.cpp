#include "music/media_art.hpp"

#include <stdexcept>
#include <utility>

#include "async/await.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "http/client.hpp"
#include "image/codec.hpp"
#include "platform/content_type.hpp"
#include "platform/file_tree.hpp"

namespace tw::music {
namespace {

bool size_allowed(std::uint64_t size) { return size >= 1 && size <= kMaxThumbnailBytes; }

std::string media_type_of(std::string_view content_type) {
  return std::string(text::trim(content_type.substr(0, content_type.find(';'))));
}

std::optional<Picture> read_file_url(std::string_view rest) {
  // "file://" is followed by an empty host or "localhost", then the path.
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/')) return std::nullopt;
  const std::string path = text::percent_decode(rest);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // The size is judged on the open file before anything is read, and only a
  // regular file is opened: a FIFO named cover.png must not hang a thread.
  std::string bytes;
  try {
    bytes = platform::read_regular_file(path, kMaxThumbnailBytes);
  } catch (...) {
    return std::nullopt;
  }
  if (!size_allowed(bytes.size())) return std::nullopt;
  const std::string name = path.substr(path.rfind('/') + 1);
  std::string mime = platform::guess_mime_type(name, std::string_view(bytes).substr(0, 4096));
  return Picture{std::move(mime), std::move(bytes)};
}

asio::awaitable<std::optional<Picture>> read_https_url(std::string url, std::shared_ptr<const http::HttpClient> web) {
  if (!web) co_return std::nullopt;
  auto body = std::make_shared<std::string>();
  http::Request req;
  req.url = std::move(url);
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kThumbnailFetchLimit);
  req.body_sink = [body](std::string_view chunk) {
    if (body->size() + chunk.size() > kMaxThumbnailBytes) throw std::length_error("picture too large");
    body->append(chunk);
  };
  std::optional<http::Response> res;
  try {
    res = co_await web->send(std::move(req));
  } catch (...) {
    res.reset();
  }
  if (!res || res->status < 200 || res->status > 299 || !size_allowed(body->size())) co_return std::nullopt;
  co_return Picture{media_type_of(res->header("Content-Type").value_or("")), std::move(*body)};
}

std::optional<Picture> read_data_url(std::string_view rest) {
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view meta = rest.substr(0, comma);
  std::string_view payload = rest.substr(comma + 1);
  const bool is_base64 = meta.ends_with(";base64");
  if (is_base64) meta.remove_suffix(7);
  // A payload this long cannot decode to a picture within the limit.
  if (payload.size() > kMaxThumbnailBytes / 3 * 4 + 4 && is_base64) return std::nullopt;
  if (payload.size() > kMaxThumbnailBytes * 3 && !is_base64) return std::nullopt;
  std::string bytes;
  try {
    bytes = is_base64 ? base64::decode(payload) : text::percent_decode(payload);
  } catch (...) {
    return std::nullopt;
  }
  if (!size_allowed(bytes.size())) return std::nullopt;
  return Picture{media_type_of(meta), std::move(bytes)};
}

}  // namespace

asio::awaitable<std::optional<Picture>> read_art_url(std::string url, std::shared_ptr<const http::HttpClient> web,
                                                     asio::thread_pool& files) {
  if (url.starts_with("https://")) co_return co_await read_https_url(std::move(url), std::move(web));
  if (!url.starts_with("file://") && !url.starts_with("data:")) co_return std::nullopt;
  // A file is read, and a data URL of megabytes decoded, on the pool for
  // disk work. Named before the await: g++ 12 destroys a temporary lambda's
  // captures twice when it is built inside the awaited call.
  auto read = [url = std::move(url)]() -> std::optional<Picture> {
    const std::string_view u = url;
    return u.starts_with("file://") ? read_file_url(u.substr(7)) : read_data_url(u.substr(5));
  };
  co_return co_await async::run_blocking(files, std::move(read));
}

std::optional<std::string> page_cover_png(std::string_view bytes) {
  constexpr std::uint64_t kMaxPixels = 64ull * 1000 * 1000;
  if (!image::identify(bytes)) return std::nullopt;
  try {
    auto pixels = image::fit_within(image::decode(bytes, 0, kMaxPixels), kPageCoverSide);
    if (!pixels) return std::nullopt;
    return image::encode_png(pixels->data.data(), pixels->width, pixels->height, pixels->channels);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tw::music
