/*
 * Checks the small pictures shown for a style and the texture browser that searches a game jar.
 * Each test builds a game jar or a cached pack in a temporary folder, asks for a preview, and
 * decodes the returned data URL back into pixels to compare them. The cutting and layering of
 * regions is also tested alone through shape_preview, with pictures whose colours encode their own
 * coordinates.
 */
#include "studio/preview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "studio/render.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;
using test::Rgba;

using Px = std::vector<std::uint8_t>;
// The four RGBA bytes of one pixel. Pointers do not convert to bytes, so the braces pick the
// constructor that copies a range.
Px px(const Picture& p, int x, int y) { return {p.at(x, y), p.at(x, y) + 4}; }

// A wrong prefix is reported but does not stop here; the rest is decoded all the same, and a URL
// shorter than the prefix makes substr throw.
Picture from_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix)) << url;
  return decode_png(base64::decode(url.substr(prefix.size())));
}

Picture picture_of(int w, int h, const std::function<Rgba(int, int)>& f) { return decode_png(test::png_bytes(w, h, f)); }

struct StudioPreview : ::testing::Test {
  test::TempDir dir;
  // Forty letters, which the renderer accepts as the name of a cached pack.
  const std::string file = std::string(40, 'b');

  // The jar lies at versions/<version>/<version>.jar. The time matters as soon as there are two
  // jars, because the one modified last serves.
  void game_jar(const std::string& version, const test::ZipBuilder& zip, std::int64_t mtime_ms = 1'700'000'000'000) {
    const fs::path path = dir / "versions" / version / (version + ".jar");
    fs::create_directories(path.parent_path());
    zip.write(path);
    test::set_mtime(path, mtime_ms);
  }
  // Stored under the same name that pack() puts into its source, so the two only work together.
  void cached_pack(const test::ZipBuilder& zip) {
    fs::create_directories(studio_cache_dir(dir.path()));
    zip.write(studio_cache_dir(dir.path()) / (file + ".zip"));
  }
  Source pack() const { return {PackSource{"local", "P", file}}; }
};

TEST_F(StudioPreview, TheCrystalShowsItsTwoFacesLaidOverEachOther) {
  // (40, 8): opaque red; (8, 8): its left half clear, the right half blue,
  // and one half-transparent green pixel.
  auto crystal = [](int x, int y) -> Rgba {
    if (x >= 40 && x < 48 && y >= 8 && y < 16) return {255, 0, 0, 255};
    if (x >= 8 && x < 16 && y >= 8 && y < 16) {
      if (x == 8 && y == 8) return {0, 255, 0, 128};
      // The clear half has a colour of its own, 9,9,9, which must not show through in the result.
      return x < 12 ? Rgba{9, 9, 9, 0} : Rgba{0, 0, 255, 255};
    }
    // Everything outside the two faces is grey, so a region cut at the wrong place would show up.
    return {50, 50, 50, 255};
  };
  cached_pack(test::ZipBuilder().add("assets/minecraft/textures/entity/end_crystal/end_crystal.png",
                                     test::png_bytes(64, 32, crystal)));
  const auto url = render_studio_preview(dir.path(), "crystal", pack());
  ASSERT_TRUE(url);
  const Picture p = from_url(*url);
  ASSERT_EQ(p.width, 8);
  ASSERT_EQ(p.height, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      Px want = x < 4 ? Px{255, 0, 0, 255} : Px{0, 0, 255, 255};
      // Green with alpha 128 over opaque red leaves 255 - 128 = 127 of the red and adds 128 of
      // green; the result is opaque.
      if (x == 0 && y == 0) want = {127, 128, 0, 255};
      ASSERT_EQ(px(p, x, y), want) << x << "," << y;
    }
}

TEST(StudioPreviewShape, StripsRegionsAndEdges) {
  auto rows = [](int, int y) { return Rgba{std::uint8_t(y), 0, 0, 255}; };
  struct Case {
    int w, h, out_w, out_h;
  };
  // With no regions given, 16 x 512 is a strip of 32 square frames and is cut to the first. 16 x
  // 24 is one and a half squares and stays whole, as do the wide and the square picture.
  for (const Case c : {Case{16, 512, 16, 16}, Case{16, 24, 16, 24}, Case{32, 16, 32, 16}, Case{8, 8, 8, 8}}) {
    const Picture p = shape_preview(picture_of(c.w, c.h, rows), {});
    EXPECT_EQ(p.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.out_h) << c.w << "x" << c.h;
  }

  auto xy = [](int x, int y) { return Rgba{std::uint8_t(x), std::uint8_t(y), 0, 255}; };
  // Past the right and bottom edges: cut there, the rest stays clear.
  Picture p = shape_preview(picture_of(10, 10, xy), {{0.8f, 0.8f, 0.5f, 0.5f}});
  // The region starts at 0.8 x 10 = 8 and is 0.5 x 10 = 5 wide, so only columns and rows 8 and 9
  // exist in the source. Canvas pixels from 2 on have nothing to copy.
  ASSERT_EQ(p.width, 5);
  EXPECT_EQ(px(p, 0, 0), (Px{8, 8, 0, 255}));
  EXPECT_EQ(px(p, 1, 1), (Px{9, 9, 0, 255}));
  EXPECT_EQ(px(p, 2, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(px(p, 0, 4), (Px{0, 0, 0, 0}));
  // 20 x 0.125 = 2.5 rounds to 3.
  p = shape_preview(picture_of(20, 20, xy), {{0.125f, 0.125f, 0.125f, 0.125f}});
  EXPECT_EQ(p.width, 3);
  // The start is rounded like the size, so 2.5 becomes 3 and the first pixel comes from (3, 3).
  EXPECT_EQ(px(p, 0, 0), (Px{3, 3, 0, 255}));
  // Sizes that round to 0 still give one pixel; later regions cut at the canvas size.
  p = shape_preview(picture_of(4, 4, xy), {{0.5f, 0.5f, 0.01f, 0.01f}, {0.0f, 0.0f, 1.0f, 1.0f}});
  EXPECT_EQ(p.width, 1);
  EXPECT_EQ(p.height, 1);
  // The first region alone would give the pixel from (2, 2). The second is laid over it and brings
  // (0, 0), without growing the canvas.
  EXPECT_EQ(px(p, 0, 0), (Px{0, 0, 0, 255}));
}

TEST_F(StudioPreview, ModelsOnlyShowTheThingsStandInFromTheGame) {
  // This thing has no textures of its own to draw, so even an own look needs the game jar for its
  // picture.
  EXPECT_EQ(test::error_of([&] { render_studio_preview(dir.path(), "held", {OwnSource{"small", "ff0000"}}); }),
            std::string(kNoGameJar));
  const std::string sword = test::png_bytes(2, 2, Rgba{1, 2, 3, 255});
  game_jar("1.21.4", test::ZipBuilder()
                         .add("assets/minecraft/textures/item/diamond_sword.png", sword)
                         .add("assets/minecraft/models/item/generated.json", "{}"));
  const auto url = render_studio_preview(dir.path(), "held", {OwnSource{"small", "ff0000"}});
  ASSERT_TRUE(url);
  EXPECT_EQ(px(from_url(*url), 1, 1), (Px{1, 2, 3, 255}));  // without the look

  // A pack with none of the thing's textures and no stand-in: nothing.
  cached_pack(test::ZipBuilder().add("assets/minecraft/textures/block/dirt.png", "d"));
  // Nothing to show is nullopt, but a slot name that does not exist, here in the wrong case, is an
  // error.
  EXPECT_EQ(render_studio_preview(dir.path(), "stone", pack()), std::nullopt);
  EXPECT_EQ(test::error_of([&] { render_studio_preview(dir.path(), "Stone", pack()); }), "no style slot \"Stone\"");
}

TEST_F(StudioPreview, APictureThatIsNoPngFailsAndATinyOneIsPadded) {
  cached_pack(test::ZipBuilder()
                  .add("assets/minecraft/textures/block/stone.png", "\xff\xd8\xff\xe0 jpeg")
                  .add("assets/minecraft/textures/block/dirt.png", test::png_bytes(1, 1, Rgba{0, 0, 0, 0})));
  EXPECT_THAT(test::error_of([&] { render_studio_preview(dir.path(), "stone", pack()); }),
              ::testing::StartsWith("PNG decode failed"));
  const auto url = render_studio_preview(dir.path(), "dirt", pack());
  ASSERT_TRUE(url);
  const std::string png = base64::decode(url->substr(std::string("data:image/png;base64,").size()));
  // Base64 pads when the length is no multiple of 3. The PNG size depends on the encoder, so the
  // ending is checked only when padding is due.
  if (png.size() % 3 != 0) {
    EXPECT_TRUE(url->ends_with("="));
  }
  EXPECT_EQ(px(decode_png(png), 0, 0), (Px{0, 0, 0, 0}));
}

// ---- the texture browser ----

TEST_F(StudioPreview, TexturesShortestFirstAtMost48) {
  const std::string png = test::png_bytes(2, 2, Rgba{5, 5, 5, 255});
  test::ZipBuilder zip;
  // With the seven entries below, far more than 48 pictures match png, so the limit decides what
  // is left out.
  for (int i = 0; i < 60; ++i) zip.add(fmt::format("assets/minecraft/textures/block/b{}.png", i), png);
  zip.add("assets/minecraft/textures/item/a.png", png);
  zip.add("assets/minecraft/textures/block/oak_log.png", test::png_bytes(16, 512, [](int, int y) {
            return Rgba{std::uint8_t(y), 0, 0, 255};
          }));
  zip.add("assets/minecraft/textures/block/oak_log_top.png", "broken");
  zip.add("assets/minecraft/textures/block/x.png", "broken");
  zip.add("assets/minecraft/textures/block/deep/oak_logs.png", png);
  zip.add("assets/minecraft/textures/entity/oak_log.png", png);
  zip.add("assets/minecraft/textures/block/oak_log.png.txt", png);
  game_jar("1.21.4", zip);

  auto all = list_studio_textures(dir.path(), "png");
  // block/x.png comes first (as short as item/a.png, before it in byte
  // order) and does not decode, but keeps its place among the 48.
  ASSERT_EQ(all.size(), 47u);
  EXPECT_EQ(all[0].id, "tex:item/a.png");
  EXPECT_EQ(all[0].label, "A (item)");
  EXPECT_EQ(all[1].id, "tex:block/b0.png");
  EXPECT_EQ(all[11].id, "tex:block/b10.png");
  // The 48 places go to x, a, the ten names b0 to b9, and the 36 names b10 to b45. x is then
  // dropped for not decoding, and b46 does not move up to replace it.
  EXPECT_EQ(all[46].id, "tex:block/b45.png");

  const auto oak = list_studio_textures(dir.path(), "  Oak Log ");
  const auto same = list_studio_textures(dir.path(), "oak_log");
  // Spaces at the ends are cut, inner ones match underscores, and case is ignored. Of the five
  // other names with oak_log in them, oak_log_top does not decode, one lies under entity and one
  // does not end in .png, which leaves two.
  ASSERT_EQ(oak.size(), 2u);
  EXPECT_EQ(record::write_json(oak), record::write_json(same));
  EXPECT_EQ(oak[0].id, "tex:block/oak_log.png");
  EXPECT_EQ(oak[0].label, "Oak log (block)");
  EXPECT_EQ(oak[1].id, "tex:block/deep/oak_logs.png");
  const Picture first = from_url(oak[0].src);
  // The 16 x 512 strip is shown as its first frame.
  EXPECT_EQ(first.width, 16);
  EXPECT_EQ(first.height, 16);
}

TEST_F(StudioPreview, ShortQueriesAndNoGame) {
  // There is no game jar yet, so an empty list here means the short query is answered before a jar
  // is looked for. With two letters the search starts and the missing jar is an error.
  EXPECT_TRUE(list_studio_textures(dir.path(), "a").empty());
  EXPECT_TRUE(list_studio_textures(dir.path(), " \t ").empty());
  EXPECT_EQ(test::error_of([&] { list_studio_textures(dir.path(), "ab"); }), std::string(kNoGameJar));
  // The jar modified last serves, whatever its version number.
  game_jar("1.21.4", test::ZipBuilder().add("assets/minecraft/textures/block/new.png", test::png_bytes(1, 1, Rgba{})),
           1'600'000'000'000);
  game_jar("1.8.9", test::ZipBuilder().add("assets/minecraft/textures/block/old.png", test::png_bytes(1, 1, Rgba{})),
           1'700'000'000'000);
  const auto found = list_studio_textures(dir.path(), "png");
  // Both jars have a match for png, but only the one modified last is searched.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, "tex:block/old.png");
}

}  // namespace
}  // namespace tw::studio
