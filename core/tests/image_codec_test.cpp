#include "image/codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::image {
namespace {

TEST(ImageCodec, SniffsOnlyThePngAndJpegSignatures) {
  EXPECT_EQ(sniff(test::png_bytes(1, 1, test::Rgba{})), Format::png);
  EXPECT_EQ(sniff(std::string("\xff\xd8\xff\xe0", 4)), Format::jpeg);
  for (const std::string& other : {std::string(""), std::string("\x89PNG\r\n\x1a", 7), std::string("GIF89a"),
                                  std::string("\xff\xd8", 2)})
    EXPECT_EQ(sniff(other), std::nullopt);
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
