#include "studio/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/base64.hpp"
#include "base/error.hpp"

// One translation unit holds these; static, so they never clash with another
// copy in the same program. Only PNG is decoded: a JPEG named ".png" fails.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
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
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace tw::studio {
namespace {

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::uint8_t round_channel(float v) {
  const float r = std::round(v);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

}  // namespace

Picture decode_png(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) throw Error("PNG decode failed: the file is too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  // The header first: a picture too large to hold is refused undecoded.
  if (!stbi_info_from_memory(data, len, &w, &h, &comp))
    throw Error(std::string("PNG decode failed: ") + stbi_failure_reason(), ErrorKind::parse);
  if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPicturePixels)
    throw Error(fmt::format("PNG decode failed: a picture of {} x {} pixels is too large", w, h), ErrorKind::parse);
  stbi_uc* pixels = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (pixels == nullptr) throw Error(std::string("PNG decode failed: ") + stbi_failure_reason(), ErrorKind::parse);
  Picture out;
  out.width = w;
  out.height = h;
  out.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(pixels);
  return out;
}

std::string encode_png(const Picture& picture) {
  std::string out;
  if (picture.width <= 0 || picture.height <= 0 ||
      !stbi_write_png_to_func(append_bytes, &out, picture.width, picture.height, 4, picture.rgba.data(),
                              picture.width * 4) ||
      out.empty())
    throw Error("PNG encode failed");
  return out;
}

std::string png_data_url(const Picture& picture) {
  return "data:image/png;base64," + base64::encode(encode_png(picture));
}

void tint_picture(Picture& picture, Rgb colour) {
  const float c[3] = {static_cast<float>(colour.red), static_cast<float>(colour.green),
                      static_cast<float>(colour.blue)};
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    std::uint8_t* p = picture.rgba.data() + i;
    const float r = p[0], g = p[1], b = p[2];
    // Red and green first, then blue, as one written order.
    const float lum = (0.299f * r + 0.587f * g + 0.114f * b) / 255.0f;
    if (lum < 0.5f) {
      for (int k = 0; k < 3; ++k) p[k] = round_channel(2.0f * c[k] * lum);
    } else {
      const float t = 2.0f * lum - 1.0f;
      for (int k = 0; k < 3; ++k) p[k] = round_channel((255.0f - c[k]) * t + c[k]);
    }
  }
}

void clear_top_left(Picture& picture) {
  if (picture.width < 2 || picture.height < 2) return;
  for (int y = 0; y < picture.height / 2; ++y)
    for (int x = 0; x < picture.width / 2; ++x) picture.at(x, y)[3] = 0;
}

void lower_fire(Picture& picture) {
  const int frame = std::min(picture.width, picture.height);
  if (frame <= 0) return;
  const int shift = frame * 45 / 100;
  const Picture copy = picture;
  const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 4;
  for (int start = 0; start < picture.height; start += frame) {
    const int end = std::min(start + frame, picture.height);
    for (int y = start; y < end; ++y) {
      if (y - shift >= start)
        std::memcpy(picture.at(0, y), copy.at(0, y - shift), row_bytes);
      else
        std::memset(picture.at(0, y), 0, row_bytes);
    }
  }
}

Picture crop(const Picture& picture, int left, int top, int width, int height) {
  Picture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(out.at(0, y), picture.at(left, top + y), static_cast<std::size_t>(width) * 4);
  return out;
}

void blend_over(Picture& canvas, const Picture& source) {
  const int w = std::min(canvas.width, source.width);
  const int h = std::min(canvas.height, source.height);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* s = source.at(x, y);
      std::uint8_t* b = canvas.at(x, y);
      if (s[3] == 0) continue;
      if (s[3] == 255) {
        std::memcpy(b, s, 4);
        continue;
      }
      const double sa = s[3] / 255.0;
      const double ba = b[3] / 255.0;
      // S + B x (1 - S) is the same alpha as S + B - S x B, and exact where
      // the result is whole (an opaque canvas stays 255).
      const double a = sa + ba * (1.0 - sa);
      if (a == 0.0) continue;
      // Truncated, with a hair added so a result that is a whole number
      // exactly is not lost one below it to rounding error.
      auto to_byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(v * 255.0 + 1e-9, 0.0, 255.0)); };
      std::uint8_t out[3];
      for (int k = 0; k < 3; ++k) out[k] = to_byte((s[k] / 255.0 * sa + b[k] / 255.0 * ba * (1.0 - sa)) / a);
      std::memcpy(b, out, 3);
      b[3] = to_byte(a);
    }
  }
}

}  // namespace tw::studio
