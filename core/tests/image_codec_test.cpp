#include "image/codec.hpp"

#include <gtest/gtest.h>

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
