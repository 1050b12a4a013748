#include "image/codec.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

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

}  // namespace
}  // namespace tw::image
