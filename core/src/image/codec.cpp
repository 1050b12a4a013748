#include "image/codec.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/error.hpp"

// One translation unit holds these; static, so they never clash with another
// copy in the same program.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wduplicated-branches"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <webp/decode.h>

namespace tw::image {
namespace {

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

const stbi_uc* bytes_of(std::string_view bytes) { return reinterpret_cast<const stbi_uc*>(bytes.data()); }

int length_of(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw Error("the file is too large", ErrorKind::parse);
  return static_cast<int>(bytes.size());
}

stbir_filter filter_of(Filter f) { return f == Filter::box ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE; }

const std::uint8_t* webp_bytes(std::string_view bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

Header read_webp_header(std::string_view bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(webp_bytes(bytes), bytes.size(), &features) != VP8_STATUS_OK)
    throw Error("corrupt WebP", ErrorKind::parse);
  return {features.width, features.height, features.has_alpha ? 4 : 3};
}

// WebP decodes to RGBA; the other layouts are taken from that.
Pixels decode_webp(std::string_view bytes, const Header& h, int channels) {
  int width = 0;
  int height = 0;
  std::uint8_t* rgba = WebPDecodeRGBA(webp_bytes(bytes), bytes.size(), &width, &height);
  if (rgba == nullptr) throw Error("corrupt WebP", ErrorKind::parse);
  Pixels out{width, height, channels == 0 ? h.channels : channels, {}};
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  out.data.resize(count * static_cast<std::size_t>(out.channels));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* px = rgba + i * 4;
    std::uint8_t* to = out.data.data() + i * static_cast<std::size_t>(out.channels);
    if (out.channels >= 3) {
      to[0] = px[0];
      to[1] = px[1];
      to[2] = px[2];
      if (out.channels == 4) to[3] = px[3];
    } else {
      // The grey of stb's own conversion.
      to[0] = static_cast<std::uint8_t>((px[0] * 77 + px[1] * 150 + px[2] * 29) >> 8);
      if (out.channels == 2) to[1] = px[3];
    }
  }
  WebPFree(rgba);
  return out;
}

}  // namespace

std::optional<Format> sniff(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return Format::png;
  if (bytes.starts_with(std::string_view("\xff\xd8\xff", 3))) return Format::jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Format::gif;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return Format::webp;
  return std::nullopt;
}

std::string_view mime_type(Format format) {
  switch (format) {
    case Format::png: return "image/png";
    case Format::jpeg: return "image/jpeg";
    case Format::gif: return "image/gif";
    case Format::webp: return "image/webp";
  }
  return "image/png";
}

std::optional<Format> format_of_extension(std::string_view ext) {
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "png") return Format::png;
  if (lower == "jpg" || lower == "jpeg") return Format::jpeg;
  if (lower == "gif") return Format::gif;
  if (lower == "webp") return Format::webp;
  return std::nullopt;
}

std::string_view format_name(Format format) {
  switch (format) {
    case Format::png: return "PNG";
    case Format::jpeg: return "JPEG";
    case Format::gif: return "GIF";
    case Format::webp: return "WebP";
  }
  return "PNG";
}

std::optional<Format> identify(std::string_view bytes) {
  const std::optional<Format> format = sniff(bytes);
  if (!format) return std::nullopt;
  try {
    const Header h = read_header(bytes);
    if (h.width <= 0 || h.height <= 0) return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
  return format;
}

Header read_header(std::string_view bytes) {
  if (sniff(bytes) == Format::webp) return read_webp_header(bytes);
  Header h;
  if (!stbi_info_from_memory(bytes_of(bytes), length_of(bytes), &h.width, &h.height, &h.channels))
    throw Error(stbi_failure_reason(), ErrorKind::parse);
  return h;
}

Pixels decode(std::string_view bytes, int channels, std::uint64_t max_pixels) {
  const Header h = read_header(bytes);
  if (h.width <= 0 || h.height <= 0 ||
      static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height) > max_pixels)
    throw Error(fmt::format("a picture of {} x {} pixels is too large", h.width, h.height), ErrorKind::parse);
  if (sniff(bytes) == Format::webp) return decode_webp(bytes, h, channels);
  Pixels out;
  int own = 0;
  stbi_uc* data = stbi_load_from_memory(bytes_of(bytes), length_of(bytes), &out.width, &out.height, &own, channels);
  if (data == nullptr) throw Error(stbi_failure_reason(), ErrorKind::parse);
  out.channels = channels == 0 ? own : channels;
  out.data.assign(data, data + static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                                   static_cast<std::size_t>(out.channels));
  stbi_image_free(data);
  return out;
}

std::optional<Pixels> resize(const Pixels& from, int width, int height, Filter horizontal, Filter vertical, float s0,
                             float t0, float s1, float t1) {
  Pixels out{width, height, from.channels, {}};
  out.data.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                  static_cast<std::size_t>(from.channels));
  const int alpha = from.channels == 2 ? 1 : from.channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE;
  if (!stbir_resize_region(from.data.data(), from.width, from.height, 0, out.data.data(), width, height, 0,
                           STBIR_TYPE_UINT8, from.channels, alpha, 0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP,
                           filter_of(horizontal), filter_of(vertical), STBIR_COLORSPACE_LINEAR, nullptr, s0, t0, s1,
                           t1))
    return std::nullopt;
  return out;
}

std::optional<Pixels> fit_within(Pixels from, int max_side) {
  if (from.width <= max_side && from.height <= max_side) return from;
  const double f = static_cast<double>(max_side) / std::max(from.width, from.height);
  const int w = std::clamp(static_cast<int>(std::lround(from.width * f)), 1, max_side);
  const int h = std::clamp(static_cast<int>(std::lround(from.height * f)), 1, max_side);
  return resize(from, w, h, Filter::box, Filter::box);
}

std::string encode_png(const std::uint8_t* data, int width, int height, int channels) {
  std::string out;
  if (width <= 0 || height <= 0 ||
      !stbi_write_png_to_func(append_bytes, &out, width, height, channels, data, width * channels) || out.empty())
    throw Error("PNG encode failed");
  return out;
}

std::string encode_jpeg(const std::uint8_t* data, int width, int height, int channels, int quality) {
  std::string out;
  if (width <= 0 || height <= 0 || !stbi_write_jpg_to_func(append_bytes, &out, width, height, channels, data, quality) ||
      out.empty())
    throw Error("JPEG encode failed");
  return out;
}

}  // namespace tw::image
