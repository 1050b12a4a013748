#pragma once
// The launcher's one use of the stb image code: the header of a PNG or JPEG,
// decoding to 8-bit channels with a pixel cap checked on the header first,
// rescaling, and writing PNG or JPEG into memory. Callers keep their own
// rules on which formats they take and what a failure means to them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::image {

enum class Format { png, jpeg };

// The format the bytes' signature names, if it is one of the two.
std::optional<Format> sniff(std::string_view bytes);

struct Header {
  int width = 0;
  int height = 0;
  int channels = 0;  // as the file stores them, 1 to 4
};

// The header alone; throws tw::Error (parse) with the decoder's reason.
Header read_header(std::string_view bytes);

// 8-bit samples, rows top to bottom, `channels` per pixel.
struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> data;
};

// Decodes to `channels` per pixel (0 keeps the file's own). The header
// decides first: a picture without pixels or of more than `max_pixels` is
// refused undecoded with "a picture of {w} x {h} pixels is too large". Throws
// tw::Error (parse) with the decoder's reason otherwise.
Pixels decode(std::string_view bytes, int channels, std::uint64_t max_pixels);

enum class Filter { box, triangle };

// The part of `from` between the fractions (s0, t0) and (s1, t1) of its
// width and height, scaled to `width` x `height` with edges clamped and
// linear colour; a 2- or 4-channel picture's last channel is its alpha.
// Nothing when the scaler fails.
std::optional<Pixels> resize(const Pixels& from, int width, int height, Filter horizontal, Filter vertical,
                             float s0 = 0, float t0 = 0, float s1 = 1, float t1 = 1);

// A PNG or JPEG file of `width` x `height` pixels of `channels` samples
// each, rows packed; throws "PNG encode failed" or "JPEG encode failed".
std::string encode_png(const std::uint8_t* data, int width, int height, int channels);
std::string encode_jpeg(const std::uint8_t* data, int width, int height, int channels, int quality);

}  // namespace tw::image
