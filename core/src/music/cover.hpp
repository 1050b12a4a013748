#pragma once
// Cover art of one audio file: the first picture of its tag, else an image
// file beside it, as a data URL, unchanged or as a square JPEG thumbnail.
// Only bytes that hold a picture count (a tag's picture of any of the four
// formats, typed by its bytes; a folder image of the format its name says).
// Every failure is "no picture"; nothing is cached.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw::music {

// Pictures this large or larger are passed over.
inline constexpr std::size_t kMaxCoverBytes = 8u * 1024 * 1024;

struct CoverArt {
  std::string mime;
  std::string bytes;
};

std::optional<CoverArt> find_cover_art(const std::filesystem::path& file);

// The picture's bytes decoded (PNG or JPEG by their signature), scaled to
// cover an n by n square, centre-cropped and encoded as JPEG at quality 75;
// `size` is clamped to 16..512. None for anything else.
std::optional<std::string> cover_thumbnail_jpeg(const std::string& bytes, std::uint32_t size);

// The picture's bytes decoded (PNG or JPEG by their signature) and scaled
// to exactly 64 by 64, proportions not kept, as a PNG in the picture's own
// colour layout. None for another format, a picture above 64 megapixels or
// one whose pixels would take more than 512 MiB.
std::optional<std::string> cover_png_64(const std::string& bytes);

std::optional<std::string> cover_art_data_url(const std::filesystem::path& file, std::optional<std::uint32_t> size);

}  // namespace tw::music
