#include "image/codec.hpp"

#include <climits>
#include <cstring>

#include "base/error.hpp"

// One translation unit holds these; static, so they never clash with another
// copy in the same program.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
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

}  // namespace

std::optional<Format> sniff(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return Format::png;
  if (bytes.starts_with(std::string_view("\xff\xd8\xff", 3))) return Format::jpeg;
  return std::nullopt;
}

Header read_header(std::string_view bytes) {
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
