#include "music/cover.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <taglib/oggflacfile.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "image/codec.hpp"
#include "music/library.hpp"
#include "platform/file_tree.hpp"

namespace tw::music {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxPixels = 64ull * 1000 * 1000;

// The two formats the thumbnails decode.
bool png_or_jpeg(std::string_view bytes) {
  const auto format = image::sniff(bytes);
  return format == image::Format::png || format == image::Format::jpeg;
}

std::string bytes_of(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

// The picture's type text as recorded, read as one of the formats it names:
// taggers write "image/jpg", "JPG", "image/PNG" and the like for the same
// two or three formats. Any other text stays as it is; none reads as JPEG.
std::string mime_or_jpeg(const TagLib::String& mime) {
  if (mime.isEmpty()) return "image/jpeg";
  const std::string given = mime.to8Bit(true);
  std::string key = text::ascii_lower(text::trim(given));
  if (key.starts_with("image/")) key.erase(0, 6);
  if (key.starts_with("x-")) key.erase(0, 2);
  if (key == "jpeg" || key == "jpg" || key == "pjpeg") return "image/jpeg";
  if (key == "png") return "image/png";
  if (key == "gif") return "image/gif";
  if (key == "bmp" || key == "ms-bmp") return "image/bmp";
  if (key == "tiff" || key == "tif") return "image/tiff";
  return given;
}

std::optional<CoverArt> first_id3v2(TagLib::ID3v2::Tag* tag) {
  if (!tag) return std::nullopt;
  const auto& frames = tag->frameListMap()["APIC"];
  if (frames.isEmpty()) return std::nullopt;
  auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
  if (!pic) return std::nullopt;
  return CoverArt{mime_or_jpeg(pic->mimeType()), bytes_of(pic->picture())};
}

std::optional<CoverArt> first_flac(const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
  if (pictures.isEmpty()) return std::nullopt;
  auto* pic = pictures.front();
  return CoverArt{mime_or_jpeg(pic->mimeType()), bytes_of(pic->data())};
}

std::optional<CoverArt> first_mp4(TagLib::MP4::Tag* tag) {
  if (!tag || !tag->contains("covr")) return std::nullopt;
  auto list = tag->item("covr").toCoverArtList();
  if (list.isEmpty()) return std::nullopt;
  const auto& art = list.front();
  std::string mime;
  switch (art.format()) {
    case TagLib::MP4::CoverArt::PNG: mime = "image/png"; break;
    case TagLib::MP4::CoverArt::BMP: mime = "image/bmp"; break;
    case TagLib::MP4::CoverArt::GIF: mime = "image/gif"; break;
    default: mime = "image/jpeg"; break;
  }
  return CoverArt{std::move(mime), bytes_of(art.data())};
}

// The first picture of the file's native tag, whatever its size.
std::optional<CoverArt> embedded_picture(const fs::path& file) {
  TagLib::FileRef ref(file.c_str(), false);
  if (ref.isNull()) return std::nullopt;
  TagLib::File* f = ref.file();
  if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(f)) return first_id3v2(mp3->ID3v2Tag());
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(f)) {
    if (auto pic = first_flac(flac->pictureList())) return pic;
    return flac->xiphComment() ? first_flac(flac->xiphComment()->pictureList()) : std::nullopt;
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) return first_mp4(mp4->tag());
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) return first_id3v2(wav->ID3v2Tag());
  if (auto* ogg = dynamic_cast<TagLib::Ogg::File*>(f)) {
    if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(ogg->tag())) return first_flac(xiph->pictureList());
  }
  return std::nullopt;
}

// The names in `folder`, sorted by bytes; none when it cannot be listed.
std::vector<std::string> folder_entry_names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

// The entries that are `name` up to ASCII letter case, the exact one first.
std::vector<std::string> matching_names(const std::vector<std::string>& entries, std::string_view name) {
  std::vector<std::string> out;
  for (const std::string& e : entries)
    if (e.size() == name.size() && text::ascii_lower(e) == name) out.push_back(e);
  std::stable_partition(out.begin(), out.end(), [&](const std::string& e) { return e == name; });
  return out;
}

// The whole file when it is a regular file below the size limit, measured
// before anything is read.
std::optional<std::string> read_small_file(const fs::path& file) {
  if (!is_regular_file_at(file)) return std::nullopt;
  try {
    return platform::read_regular_file(file, kMaxCoverBytes - 1);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<CoverArt> find_cover_art(const fs::path& file) {
  if (is_regular_file_at(file)) {
    try {
      // A tag's type is free text; the bytes say what the picture is.
      if (auto pic = embedded_picture(file); pic && pic->bytes.size() < kMaxCoverBytes) {
        if (const auto format = image::identify(pic->bytes)) return CoverArt{std::string(image::mime_type(*format)), std::move(pic->bytes)};
      }
    } catch (...) {
      // An unreadable tag goes on to the folder images.
    }
  }
  static const std::array<std::pair<std::string_view, image::Format>, 4> kNames = {{
      {"cover.jpg", image::Format::jpeg},
      {"cover.png", image::Format::png},
      {"folder.jpg", image::Format::jpeg},
      {"folder.png", image::Format::png},
  }};
  // Players and rippers write Cover.JPG and Folder.png as often as the lower
  // case; the names match without regard to letter case, as they do on the
  // file systems these folders often come from.
  const std::vector<std::string> entries = folder_entry_names(file.parent_path());
  for (const auto& [name, format] : kNames) {
    for (const std::string& entry : matching_names(entries, name)) {
      // Only a picture of the format its name says: cover.jpg may be a link
      // to a key or a record.
      auto bytes = read_small_file(file.parent_path() / fs::path(entry));
      if (bytes && image::identify(*bytes) == format)
        return CoverArt{std::string(image::mime_type(format)), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

std::optional<std::string> cover_thumbnail_jpeg(const std::string& bytes, std::uint32_t size) {
  const int n = static_cast<int>(std::clamp<std::uint32_t>(size, 16, 512));
  if (!png_or_jpeg(bytes)) return std::nullopt;
  try {
    // The header first: a picture too large to decode is refused unread.
    const image::Pixels pixels = image::decode(bytes, 3, kMaxPixels);
    const int w = pixels.width;
    const int h = pixels.height;

    // Scaling to cover, then cutting the centred square, is done in one pass
    // over the source region that the square comes from, so a picture of
    // extreme proportions never needs its huge intermediate image.
    const double f = std::max(static_cast<double>(n) / w, static_cast<double>(n) / h);
    const double sw = std::max(1.0, std::round(w * f));
    const double sh = std::max(1.0, std::round(h * f));
    const double ox = std::floor((sw - n) / 2.0);
    const double oy = std::floor((sh - n) / 2.0);
    const float s0 = static_cast<float>(std::max(0.0, ox) / sw);
    const float t0 = static_cast<float>(std::max(0.0, oy) / sh);
    const float s1 = static_cast<float>(std::min(sw, ox + n) / sw);
    const float t1 = static_cast<float>(std::min(sh, oy + n) / sh);

    const auto out =
        image::resize(pixels, n, n, image::Filter::triangle, image::Filter::triangle, s0, t0, s1, t1);
    if (!out) return std::nullopt;
    return image::encode_jpeg(out->data.data(), n, n, 3, 75);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> cover_png_64(const std::string& bytes) {
  constexpr int n = 64;
  constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;
  if (!png_or_jpeg(bytes)) return std::nullopt;
  try {
    const image::Header header = image::read_header(bytes);
    if (header.width <= 0 || header.height <= 0 || header.channels < 1 || header.channels > 4) return std::nullopt;
    const std::uint64_t pixels_count =
        static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
    if (pixels_count * static_cast<std::uint64_t>(header.channels) > kMaxDecodedBytes) return std::nullopt;
    const image::Pixels pixels = image::decode(bytes, 0, kMaxPixels);
    // Box averaging where the picture shrinks; where it grows there is no
    // whole pixel to average, so neighbours are interpolated linearly.
    const auto filter_h = pixels.width >= n ? image::Filter::box : image::Filter::triangle;
    const auto filter_v = pixels.height >= n ? image::Filter::box : image::Filter::triangle;
    const auto out = image::resize(pixels, n, n, filter_h, filter_v);
    if (!out) return std::nullopt;
    return image::encode_png(out->data.data(), n, n, out->channels);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> cover_art_data_url(const fs::path& file, std::optional<std::uint32_t> size) {
  try {
    auto art = find_cover_art(file);
    if (!art) return std::nullopt;
    if (!size) return "data:" + art->mime + ";base64," + base64::encode(art->bytes);
    auto jpeg = cover_thumbnail_jpeg(art->bytes, *size);
    if (!jpeg) return std::nullopt;
    return "data:image/jpeg;base64," + base64::encode(*jpeg);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tw::music
