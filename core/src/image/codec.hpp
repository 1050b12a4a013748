#pragma once
// The launcher's one use of the picture libraries: the header of a PNG,
// JPEG, GIF (its first frame) or WebP picture, decoding to 8-bit channels
// with a pixel cap checked on the header first (libpng, libjpeg-turbo,
// giflib, libwebp: pictures come from outside), rescaling, and writing PNG
// or JPEG into memory (stb, for the launcher's own pictures). Callers keep their own rules on which
// formats they take and what a failure means to them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::image {

enum class Format { png, jpeg, gif, webp };

// The format the bytes' signature names, if it is one of the four.
std::optional<Format> sniff(std::string_view bytes);

// "image/png", "image/jpeg", "image/gif" or "image/webp".
std::string_view mime_type(Format format);

// The format a file name's extension claims ("png", "jpg" or "jpeg",
// "gif", "webp", letter case ignored), and the format's name in sentences:
// "PNG", "JPEG", "GIF", "WebP".
std::optional<Format> format_of_extension(std::string_view ext);
std::string_view format_name(Format format);

// The format of bytes that really hold a picture: a known signature and a
// header that reads, with a width and a height. None for anything else (a
// file that merely carries a picture's name or signature).
std::optional<Format> identify(std::string_view bytes);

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

// The picture scaled down, proportions kept, so that neither side exceeds
// `max_side`; a picture that fits is returned as it is. Nothing when the
// scaler fails.
std::optional<Pixels> fit_within(Pixels from, int max_side);

// A PNG or JPEG file of `width` x `height` pixels of `channels` samples
// each, rows packed; throws "PNG encode failed" or "JPEG encode failed".
std::string encode_png(const std::uint8_t* data, int width, int height, int channels);
std::string encode_jpeg(const std::uint8_t* data, int width, int height, int channels, int quality);

}  // namespace tw::image
