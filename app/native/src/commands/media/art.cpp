/*
 * Turns the art URL a media player gives into picture bytes, and those bytes into a small PNG for
 * the page. read_art_url picks a reader by the URL's scheme, and each reader holds its result to
 * the same size limit. page_cover_png then decodes, shrinks and encodes the picture anew. A
 * picture that cannot be had gives an empty result, so callers need not tell the causes apart.
 */
#include "commands/media/art.hpp"

#include <stdexcept>
#include <utility>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "http/client.hpp"
#include "image/codec.hpp"
#include "platform/content_type.hpp"
#include "platform/file_tree.hpp"

namespace tw::media {
namespace {

// An empty picture is refused as well as one over the limit.
bool size_allowed(std::uint64_t size) { return size >= 1 && size <= kMaxThumbnailBytes; }

// Drops the parameters: "image/png; charset=binary" becomes "image/png". Without a semicolon the
// whole text is kept, as find then gives npos.
std::string media_type_of(std::string_view content_type) {
  return std::string(text::trim(content_type.substr(0, content_type.find(';'))));
}

std::optional<Picture> read_file_url(std::string_view rest) {
  // "file://" is followed by an empty host or "localhost", then the path.
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  // Removing 9 characters from "localhost/a.png" leaves "/a.png", so both accepted forms start
  // with a slash here. Another host name fails this test.
  if (!rest.starts_with('/')) return std::nullopt;
  const std::string path = text::percent_decode(rest);
  // "%00" decodes to a null character, at which a system call would end the path and so open a
  // different file.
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
  // The path starts with a slash, so rfind finds one and the name is what follows the last.
  const std::string name = path.substr(path.rfind('/') + 1);
  std::string mime = platform::guess_mime_type(name, std::string_view(bytes).substr(0, 4096));
  return Picture{std::move(mime), std::move(bytes)};
}

std::optional<Picture> read_https_url(const std::string& url, const http::HttpClient* web) {
  if (!web) return std::nullopt;
  std::string body;
  http::Request req;
  req.url = url;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kThumbnailFetchLimit);
  req.body_sink = [&body](std::string_view chunk) {
    // Checked before each append, so the body in memory stays within the limit whatever length the
    // server announces.
    if (body.size() + chunk.size() > kMaxThumbnailBytes) throw std::length_error("picture too large");
    body.append(chunk);
  };
  try {
    auto res = web->send_blocking(std::move(req));
    if (res.status < 200 || res.status > 299 || !size_allowed(body.size())) return std::nullopt;
    return Picture{media_type_of(res.header("Content-Type").value_or("")), std::move(body)};
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Picture> read_data_url(std::string_view rest) {
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view meta = rest.substr(0, comma);
  // Only the first comma separates; later ones belong to the payload.
  std::string_view payload = rest.substr(comma + 1);
  const bool is_base64 = meta.ends_with(";base64");
  if (is_base64) meta.remove_suffix(7);
  // A payload this long cannot decode to a picture within the limit.
  if (payload.size() > kMaxThumbnailBytes / 3 * 4 + 4 && is_base64) return std::nullopt;
  // A percent-encoded byte takes three characters, as "%41" does for "A", so a text over three
  // times the limit decodes to more than the limit.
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

std::optional<Picture> read_art_url(const std::string& url, const http::HttpClient* web) {
  const std::string_view u = url;
  if (u.starts_with("file://")) return read_file_url(u.substr(7));
  if (u.starts_with("https://")) return read_https_url(url, web);
  if (u.starts_with("data:")) return read_data_url(u.substr(5));
  return std::nullopt;
}

std::optional<std::string> page_cover_png(std::string_view bytes) {
  constexpr std::uint64_t kMaxPixels = 64ull * 1000 * 1000;
  // The bytes themselves must be a known picture format; the type the source claimed is not
  // consulted.
  if (!image::identify(bytes)) return std::nullopt;
  try {
    auto pixels = image::fit_within(image::decode(bytes, 0, kMaxPixels), kPageCoverSide);
    if (!pixels) return std::nullopt;
    return image::encode_png(pixels->data.data(), pixels->width, pixels->height, pixels->channels);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tw::media
