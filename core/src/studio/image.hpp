#pragma once
// The studio's pictures: PNG in, 8-bit RGBA PNG out, and the pixel changes
// of its own looks. The arithmetic is fixed (32-bit floats in a set order,
// built without contraction) so a look gives the same pixels on every build.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "studio/choices.hpp"

namespace tw::studio {

// Rows of pixels, 4 bytes each (red, green, blue, straight alpha).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  std::uint8_t* at(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4; }
  const std::uint8_t* at(int x, int y) const {
    return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
  }
};

// No picture above this many pixels is decoded; the header decides.
inline constexpr std::uint64_t kMaxPicturePixels = 64ull * 1000 * 1000;

// Decodes PNG bytes (no other format, whatever the name says) into RGBA.
// Throws the decoder's message.
Picture decode_png(std::string_view bytes);
// An 8-bit RGBA PNG file of the picture.
std::string encode_png(const Picture& picture);
// "data:image/png;base64,{}" of `encode_png`.
std::string png_data_url(const Picture& picture);

// Shades every pixel from black through `colour` to white by its luminance;
// alpha stays.
void tint_picture(Picture& picture, Rgb colour);
// Clears the alpha of the top-left quarter (halves rounded down); a picture
// under 2 pixels wide or high is left alone.
void clear_top_left(Picture& picture);
// Moves each square frame of a vertical strip down by 45% of its size inside
// itself; the rows that open up at a frame's top become transparent black.
void lower_fire(Picture& picture);

// The `width` x `height` rectangle at (`left`, `top`), which must lie inside.
Picture crop(const Picture& picture, int left, int top, int width, int height);
// Lays `source` over `canvas` at the canvas's top-left corner, straight-alpha
// source-over; what falls outside the canvas is dropped.
void blend_over(Picture& canvas, const Picture& source);

}  // namespace tw::studio
