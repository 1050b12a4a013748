#include "studio/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "image/codec.hpp"

namespace tw::studio {
namespace {

std::uint8_t round_channel(float v) {
  const float r = std::round(v);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

}  // namespace

Picture decode_png(std::string_view bytes) {
  // Only PNG: a JPEG named ".png" fails as an unknown type would.
  if (image::sniff(bytes) != image::Format::png) throw Error("PNG decode failed: unknown image type", ErrorKind::parse);
  try {
    // The header first: a picture too large to hold is refused undecoded.
    image::Pixels pixels = image::decode(bytes, 4, kMaxPicturePixels);
    return {pixels.width, pixels.height, std::move(pixels.data)};
  } catch (Error& e) {
    throw Error("PNG decode failed: " + e.message(), ErrorKind::parse);
  }
}

std::string encode_png(const Picture& picture) {
  return image::encode_png(picture.rgba.data(), picture.width, picture.height, 4);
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
