#include "image/codec.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <functional>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/memory_room.hpp"

namespace tw::image {
namespace {

TEST(ImageCodec, SniffsThePngJpegGifAndWebpSignatures) {
  EXPECT_EQ(sniff(test::png_bytes(1, 1, test::Rgba{})), Format::png);
  EXPECT_EQ(sniff(std::string("\xff\xd8\xff\xe0", 4)), Format::jpeg);
  EXPECT_EQ(sniff("GIF89a"), Format::gif);
  EXPECT_EQ(sniff("GIF87a"), Format::gif);
  EXPECT_EQ(sniff(std::string("RIFF\x10\0\0\0WEBPVP8L", 16)), Format::webp);
  for (const std::string& other : {std::string(""), std::string("\x89PNG\r\n\x1a", 7), std::string("GIF88a"),
                                  std::string("\xff\xd8", 2), std::string("RIFF\x10\0\0\0WAVE", 12)})
    EXPECT_EQ(sniff(other), std::nullopt);
}

// Only bytes whose header reads as the picture their signature names are a
// picture: a key or record behind a picture's name or signature is not.
TEST(ImageCodec, IdentifyWantsAHeaderThatReads) {
  EXPECT_EQ(identify(test::png_bytes(2, 2, test::Rgba{})), Format::png);
  EXPECT_EQ(identify(test::jpeg_bytes(2, 2)), Format::jpeg);
  EXPECT_EQ(identify(test::gif_bytes()), Format::gif);
  EXPECT_EQ(identify(test::webp_bytes(2, 2)), Format::webp);
  for (const std::string& other :
       {std::string("-----BEGIN OPENSSH PRIVATE KEY-----"), std::string("\x89PNG\r\n\x1a\nsecret", 14),
        std::string("\xff\xd8\xff\xe0secret", 10), std::string("GIF89a"), std::string("RIFF\x10\0\0\0WEBPxxxx", 16)})
    EXPECT_EQ(identify(other), std::nullopt);
  EXPECT_EQ(format_of_extension("JPG"), Format::jpeg);
  EXPECT_EQ(format_of_extension("WebP"), Format::webp);
  EXPECT_EQ(format_of_extension("bmp"), std::nullopt);
  EXPECT_EQ(mime_type(Format::webp), "image/webp");
  EXPECT_EQ(format_name(Format::jpeg), "JPEG");
}

TEST(ImageCodec, GifAndWebpDecodeAndFitWithin) {
  const Pixels gif = decode(test::gif_bytes(), 4, 100);
  EXPECT_EQ(gif.width, 2);
  EXPECT_EQ(gif.height, 1);
  EXPECT_EQ(gif.data, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
  const Pixels webp = decode(test::webp_bytes(3, 2, test::Rgba{10, 20, 30, 40}), 0, 100);
  EXPECT_EQ(webp.channels, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(webp.data.begin(), webp.data.begin() + 4), (std::vector<std::uint8_t>{10, 20, 30, 40}));
  EXPECT_EQ(decode(test::webp_bytes(3, 2), 3, 100).data.size(), 18u);
  EXPECT_EQ(test::error_of([&] { decode(test::webp_bytes(3, 2), 4, 5); }), "a picture of 3 x 2 pixels is too large");

  const auto fitted = fit_within(decode(test::png_bytes(400, 100, test::Rgba{}), 0, 1'000'000), 256);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->width, 256);
  EXPECT_EQ(fitted->height, 64);
  EXPECT_EQ(fit_within(decode(test::png_bytes(4, 4, test::Rgba{}), 0, 100), 256)->width, 4);
}

TEST(ImageCodec, ThePixelCapHoldsAtItsBoundFromTheHeader) {
  const std::string png = test::png_bytes(4, 3, test::Rgba{10, 20, 30, 40});
  const Pixels rgba = decode(png, 4, 12);
  EXPECT_EQ(rgba.width, 4);
  EXPECT_EQ(rgba.height, 3);
  EXPECT_EQ(rgba.channels, 4);
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 12; ++i) want.insert(want.end(), {10, 20, 30, 40});
  EXPECT_EQ(rgba.data, want);
  EXPECT_EQ(test::error_of([&] { decode(png, 4, 11); }), "a picture of 4 x 3 pixels is too large");
  // 0 keeps the file's own channels; the fixture writes RGBA.
  EXPECT_EQ(decode(png, 0, 12).channels, read_header(png).channels);
  EXPECT_THROW(read_header("not an image"), Error);
}

// A PNG chunk: length, type, data and the CRC of type and data.
std::string png_chunk(std::string_view type, const std::string& data) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((data.size() >> shift) & 0xff);
  const std::string body = std::string(type) + data;
  out += body;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xff);
  return out;
}

// A 3 x 2 picture of palette indices, interlaced, whose first colour is
// transparent: its rows come in the seven passes' order.
std::string interlaced_palette_png() {
  const std::string ihdr("\0\0\0\x03\0\0\0\x02\x08\x03\0\0\x01", 13);
  const std::string plte("\x00\x00\x00\xff\x00\x00\x00\x80\xff", 9);
  const std::string trns("\x00", 1);
  // Passes 1, 4, 6 and 7 hold pixels of a 3 x 2 picture: (0,0); (2,0);
  // (1,0); then row 1 whole. Each row starts with filter 0.
  const std::string raw("\0\x01" "\0\x02" "\0\x00" "\0\x02\x01\x00", 10);
  std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
  uLongf size = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("PLTE", plte) +
         png_chunk("tRNS", trns) + png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

TEST(ImageCodec, AnInterlacedPalettePngWithTransparencyDecodes) {
  const std::string png = interlaced_palette_png();
  EXPECT_EQ(identify(png), Format::png);
  EXPECT_EQ(read_header(png).channels, 4);
  const Pixels p = decode(png, 0, 6);
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.data, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 0, 0, 0, 128, 255, 255,  //
                                               0, 128, 255, 255, 255, 0, 0, 255, 0, 0, 0, 0}));
  EXPECT_EQ(decode(png, 3, 6).data, (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 0, 0, 128, 255,  //
                                                               0, 128, 255, 255, 0, 0, 0, 0, 0}));
}

// A JPEG from outside decodes to its samples; grey and RGB layouts are
// taken from them as the other formats' are.
TEST(ImageCodec, JpegDecodesToItsSamples) {
  const std::string jpeg = test::jpeg_bytes(8, 5);  // every sample 90
  EXPECT_EQ(read_header(jpeg).channels, 3);
  for (const int channels : {0, 1, 2, 3, 4}) {
    const Pixels p = decode(jpeg, channels, 40);
    SCOPED_TRACE(channels);
    EXPECT_EQ(p.width, 8);
    EXPECT_EQ(p.height, 5);
    EXPECT_EQ(p.channels, channels == 0 ? 3 : channels);
    ASSERT_EQ(p.data.size(), 40u * static_cast<std::size_t>(p.channels));
    for (std::size_t i = 0; i < p.data.size(); ++i) {
      const bool alpha = (p.channels == 2 || p.channels == 4) && i % static_cast<std::size_t>(p.channels) ==
                                                                   static_cast<std::size_t>(p.channels) - 1;
      if (alpha) {
        EXPECT_EQ(p.data[i], 255) << i;
      } else {
        EXPECT_NEAR(p.data[i], 90, 2) << i;
      }
    }
  }
  EXPECT_EQ(test::error_of([&] { decode(jpeg, 3, 39); }), "a picture of 8 x 5 pixels is too large");
}

// A Huffman table of 510 symbols, where a table holds at most 256: the
// header alone is refused, whether the rest is a real picture or nothing,
// and nothing is written past the decoder's tables (the decoder once used
// here did, already in the header peek; the bounds-checked run of these
// tests stops there).
TEST(ImageCodec, AJpegWithAnOverlongHuffmanTableIsRefused) {
  std::string table = "\xff\xc4";
  table += std::string("\x02\x11", 2);  // 2 + 1 + 16 + 510 bytes
  table += '\0';                        // a DC table, number 0
  table += std::string(14, '\0') + "\xff\xff";
  for (int i = 0; i < 510; ++i) table += static_cast<char>(i & 0xff);
  const std::string alone = "\xff\xd8" + table + "\xff\xd9";
  ASSERT_EQ(alone.size(), 535u);
  const std::string real = test::jpeg_bytes(8, 8);
  const std::string before_a_picture = "\xff\xd8" + table + real.substr(2);
  for (const std::string& bytes : {alone, before_a_picture}) {
    EXPECT_EQ(identify(bytes), std::nullopt);
    EXPECT_EQ(test::error_of([&] { read_header(bytes); }), "Bogus Huffman table definition");
    EXPECT_EQ(test::error_of([&] { decode(bytes, 3, 1'000'000); }), "Bogus Huffman table definition");
  }
  EXPECT_EQ(identify(real), Format::jpeg);
}

// Files cut short or spoiled after their header fail with the decoder's
// reason and never crash; a signature alone is no picture.
TEST(ImageCodec, DamagedPicturesFailWithAReason) {
  const std::string png = test::png_bytes(16, 16, test::Rgba{1, 2, 3, 4});
  const std::string jpeg = test::jpeg_bytes(16, 16);
  const std::string gif = test::gif_bytes();
  for (const std::string* whole : {&png, &jpeg, &gif}) {
    for (std::size_t cut = 0; cut < whole->size(); cut += 3) {
      const std::string part = whole->substr(0, cut);
      try {
        (void)decode(part, 0, 1'000'000);
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::parse) << cut;
        EXPECT_FALSE(e.text().empty()) << cut;
      }
    }
  }
  EXPECT_EQ(test::error_of([&] { read_header("BM not a picture"); }), "unknown image type");
}

TEST(ImageCodec, EncodedPicturesDecodeToTheSamePixels) {
  Pixels grey{3, 2, 2, {0, 255, 50, 128, 100, 0, 150, 255, 200, 1, 250, 77}};
  const Pixels back = decode(encode_png(grey.data.data(), 3, 2, 2), 0, 6);
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.data, grey.data);
  EXPECT_EQ(test::error_of([&] { encode_png(grey.data.data(), 0, 2, 2); }), "PNG encode failed");
  const auto half = resize(grey, 1, 1, Filter::box, Filter::box);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->channels, 2);
  EXPECT_EQ(half->data.size(), 2u);
}

std::string le(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string riff_chunk(std::string_view tag, const std::string& data) {
  std::string out = std::string(tag) + le(static_cast<std::uint32_t>(data.size()), 4) + data;
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

std::string riff_webp(const std::string& chunks) {
  return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WEBP" + chunks;
}

// The VP8L chunk of a lossless picture of one colour, whole.
std::string lossless_chunk(int width, int height, test::Rgba fill) {
  const std::string file = test::webp_bytes(width, height, fill);
  return file.substr(12);
}

struct AnimationFrame {
  int x, y, width, height;
  test::Rgba fill;
};

// An animated WebP: its canvas, then each frame at its place.
std::string animated_webp(int width, int height, const std::vector<AnimationFrame>& frames) {
  std::string chunks = riff_chunk("VP8X", std::string("\x12\0\0\0", 4) + le(static_cast<std::uint32_t>(width - 1), 3) +
                                              le(static_cast<std::uint32_t>(height - 1), 3));
  chunks += riff_chunk("ANIM", std::string("\0\0\0\0\0\0", 6));
  for (const AnimationFrame& f : frames)
    chunks += riff_chunk("ANMF", le(static_cast<std::uint32_t>(f.x / 2), 3) + le(static_cast<std::uint32_t>(f.y / 2), 3) +
                                     le(static_cast<std::uint32_t>(f.width - 1), 3) +
                                     le(static_cast<std::uint32_t>(f.height - 1), 3) + le(100, 3) + '\0' +
                                     lossless_chunk(f.width, f.height, f.fill));
  return riff_webp(chunks);
}

// An animation gives its first frame on its canvas, as a GIF does; the
// frames after it are never drawn.
TEST(ImageCodec, AnAnimatedWebpGivesItsFirstFrame) {
  const std::string whole = animated_webp(4, 2, {{0, 0, 4, 2, {200, 10, 20, 255}}, {0, 0, 4, 2, {1, 2, 3, 255}}});
  EXPECT_EQ(identify(whole), Format::webp);
  const Header h = read_header(whole);
  EXPECT_EQ(h.width, 4);
  EXPECT_EQ(h.height, 2);
  const Pixels p = decode(whole, 4, 100);
  ASSERT_EQ(p.data.size(), 32u);
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(std::vector<std::uint8_t>(p.data.begin() + static_cast<long>(i * 4), p.data.begin() + static_cast<long>(i * 4 + 4)),
              (std::vector<std::uint8_t>{200, 10, 20, 255}))
        << i;

  // A first frame smaller than the canvas leaves the rest transparent.
  const std::string part = animated_webp(4, 4, {{2, 2, 2, 2, {9, 8, 7, 255}}});
  const Pixels q = decode(part, 4, 100);
  ASSERT_EQ(q.data.size(), 64u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* px = q.data.data() + (y * 4 + x) * 4;
      const bool inside = x >= 2 && y >= 2;
      const std::vector<std::uint8_t> want =
          inside ? std::vector<std::uint8_t>{9, 8, 7, 255} : std::vector<std::uint8_t>{0, 0, 0, 0};
      EXPECT_EQ(std::vector<std::uint8_t>(px, px + 4), want)
          << x << "," << y;
    }
  EXPECT_EQ(test::error_of([&] { decode(whole, 4, 7); }), "a picture of 4 x 2 pixels is too large");
}

// ---- small files that claim large pictures ----

// A JPEG segment: marker, big-endian length and data.
std::string jpeg_segment(std::uint8_t marker, const std::string& data) {
  const auto length = static_cast<std::uint32_t>(data.size() + 2);
  return std::string{'\xff', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xff)} +
         data;
}

// An 8000 x 8000 baseline JPEG cut right after its scan header: the rest of
// the picture never arrives.
std::string jpeg_cut_after_scan_header() {
  std::string jpeg = test::jpeg_bytes(8, 8);
  const std::size_t sof = jpeg.find("\xff\xc0");
  jpeg[sof + 5] = '\x1f';  // height 8000
  jpeg[sof + 6] = '\x40';
  jpeg[sof + 7] = '\x1f';  // width 8000
  jpeg[sof + 8] = '\x40';
  const std::size_t sos = jpeg.find("\xff\xda");
  const std::size_t length = static_cast<unsigned char>(jpeg[sos + 2]) << 8 | static_cast<unsigned char>(jpeg[sos + 3]);
  return jpeg.substr(0, sos + 2 + length);
}

// A grey progressive 8000 x 8000 JPEG of `ac_scans` AC scans, each with a
// little data, after a DC scan or none.
std::string progressive_jpeg(int ac_scans, bool dc_first) {
  std::string out = "\xff\xd8";
  out += jpeg_segment(0xdb, '\0' + std::string(64, '\x01'));
  out += jpeg_segment(0xc2, std::string("\x08\x1f\x40\x1f\x40\x01\x01\x11\x00", 9));
  // One code of length 1 for symbol 0 in the DC table 0 and the AC table 0.
  const std::string table = std::string("\x01", 1) + std::string(15, '\0') + '\0';
  out += jpeg_segment(0xc4, '\x00' + table + '\x10' + table);
  const std::string scan_data(80, '\0');
  if (dc_first) out += jpeg_segment(0xda, std::string("\x01\x01\x00\x00\x00\x00", 6)) + scan_data;
  for (int i = 0; i < ac_scans; ++i) out += jpeg_segment(0xda, std::string("\x01\x01\x00\x01\x3f\x00", 6)) + scan_data;
  return out + "\xff\xd9";
}

// A real JPEG with two stray bytes before one of its markers: libjpeg warns
// and decodes it whole.
std::string jpeg_with_stray_bytes() {
  std::string jpeg = test::jpeg_bytes(16, 16);
  const std::size_t sof = jpeg.find("\xff\xc0");
  return jpeg.substr(0, sof) + std::string("\x00\x00", 2) + jpeg.substr(sof);
}

// 35 bytes: a 1 x 1 frame on a 65535 x 976 screen.
std::string gif_on_a_huge_screen() {
  return std::string(
      "GIF89a\xff\xff\xd0\x03\x80\x00\x00"
      "\x10\x20\x30\xff\xff\xff"
      "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"
      "\x02\x02\x44\x01\x00\x3b",
      35);
}

// A lossless WebP of one colour: its entropy codes take no bits per pixel,
// so a 1 x 1 picture's bitstream with a larger size in its header is that
// larger picture, in the same few bytes.
std::string one_colour_webp(int width, int height) {
  std::string file = test::webp_bytes(1, 1, test::Rgba{40, 50, 60, 255});
  // Width and height less one, 14 bits each, after the VP8L signature byte;
  // then the alpha bit and the version.
  const std::size_t at = 12 + 8 + 1;
  std::uint32_t old_bits = 0;
  for (int i = 3; i >= 0; --i)
    old_bits = old_bits << 8 | static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
  const std::uint32_t bits = (old_bits & ~0x0fffffffu) | static_cast<std::uint32_t>(width - 1) |
                             static_cast<std::uint32_t>(height - 1) << 14;
  file.replace(at, 4, le(bits, 4));
  return file;
}

struct Bomb {
  std::string name;
  std::function<std::string()> bytes;
  int channels;
  std::size_t room;        // bytes of address space the decode may take
  std::string refusal;     // the reason it is refused with, or
  int width, height;       // the size it decodes to
};

// Each small file is refused before its work, or decoded within the room a
// picture of its real size needs; a child gets that much address space and
// a few seconds of processor time, so a decoder that takes more is ended.
TEST(ImageCodec, SmallFilesThatClaimLargePicturesAreBounded) {
  constexpr std::size_t MiB = 1u << 20;
  const std::vector<Bomb> bombs = {
      {"a 1 x 1 GIF frame on a 65535 x 976 screen", gif_on_a_huge_screen, 4, 32 * MiB, "", 1, 1},
      {"a baseline JPEG cut after its scan header", jpeg_cut_after_scan_header, 3, 32 * MiB,
       "Premature end of JPEG file", 0, 0},
      {"a progressive JPEG of 500 AC scans and no DC scan", [] { return progressive_jpeg(500, false); }, 0,
       32 * MiB, "Inconsistent progression sequence", 0, 0},
      {"a progressive JPEG of 501 scans", [] { return progressive_jpeg(500, true); }, 0, 32 * MiB,
       "too many scans", 0, 0},
      {"a real JPEG with stray bytes before a marker", jpeg_with_stray_bytes, 3, 32 * MiB, "", 16, 16},
      {"a real JPEG cut in its data", [] {
         const std::string jpeg = test::jpeg_bytes(64, 64);
         return jpeg.substr(0, jpeg.size() - 40);
       }, 3, 32 * MiB, "Premature end of JPEG file", 0, 0},
      // libwebp holds the whole picture as it decodes (4 bytes a pixel), and
      // the 3 bytes a pixel of the answer: nothing more.
      {"a one-colour lossless WebP of 8000 x 8000", [] { return one_colour_webp(8000, 8000); }, 0, 480 * MiB, "",
       8000, 8000},
  };
  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(bomb.name);
    const std::string bytes = bomb.bytes();
    EXPECT_LT(bytes.size(), 50'000u);
    const long answer = test::with_memory_room(bomb.room, [&]() -> long {
      const rlimit cpu{3, 3};
      ::setrlimit(RLIMIT_CPU, &cpu);
      try {
        const Pixels p = decode(bytes, bomb.channels, 64'000'000);
        if (!bomb.refusal.empty()) return 10;
        return p.width == bomb.width && p.height == bomb.height ? 0 : 11;
      } catch (const Error& e) {
        return e.text() == bomb.refusal ? 0 : 12;
      }
    });
    EXPECT_EQ(answer, 0) << "-1: ended (out of time or crashed), -2: out of room, 10: decoded, 11: wrong size, "
                            "12: refused for another reason";
  }
  // Outside the child, the reasons and pixels themselves.
  EXPECT_EQ(test::error_of([] { decode(jpeg_cut_after_scan_header(), 3, 64'000'000); }),
            "Premature end of JPEG file");
  const Pixels dot = decode(gif_on_a_huge_screen(), 4, 64'000'000);
  EXPECT_EQ(dot.data, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 255}));
  const Header screen = read_header(gif_on_a_huge_screen());
  EXPECT_EQ(screen.width, 1);
  EXPECT_EQ(screen.height, 1);
  const Pixels stray = decode(jpeg_with_stray_bytes(), 3, 1000);
  EXPECT_NEAR(stray.data[0], 90, 2);
  const Pixels small = decode(one_colour_webp(5, 3), 0, 100);
  EXPECT_EQ(small.channels, 3);
  EXPECT_EQ(small.data.size(), 45u);
  EXPECT_EQ(std::vector<std::uint8_t>(small.data.end() - 3, small.data.end()), (std::vector<std::uint8_t>{40, 50, 60}));
}

}  // namespace
}  // namespace tw::image
