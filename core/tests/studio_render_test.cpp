/*
 * Checks how a style becomes texture and model files, from single pixel changes up to whole runs
 * over archives. The first tests call the tint, clear, fire and decoding functions directly on
 * small pictures. The later ones put a game jar or a cached pack into a temporary folder and call
 * render_style_textures, which changes and re-encodes game textures for an own look but copies the
 * files of a pack as they are. Slots rendered through one StyleArchives share the archives it has
 * open, while a call with a folder path looks them up anew.
 */
#include "studio/render.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "image/codec.hpp"
#include "studio/image.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;
using test::Rgba;

// Goes through a real PNG and the studio's decoder, so the pixel functions get a Picture in the
// form the renderer works on.
Picture picture_of(int w, int h, const std::function<Rgba(int, int)>& pixel) {
  return decode_png(test::png_bytes(w, h, pixel));
}

// A vector compares as a whole, and a failing check prints the four bytes.
std::vector<std::uint8_t> px(const Picture& p, int x, int y) { return {p.at(x, y), p.at(x, y) + 4}; }

// ---- the pixel changes ----

TEST(StudioTint, ShadesThroughTheColourByLuminance) {
  struct Case {
    Rgb colour;
    Rgba in;
    std::vector<std::uint8_t> out;
  };
  // Below middle grey the colour is scaled by twice the luminance, above it the colour is mixed
  // towards white. For 51,153,255 and grey 64 the factor is 2 x 64 / 255, about 0.502, which gives
  // 26, 77 and 128. Grey 128 is just past the middle, so red gains 1 in its other two channels.
  // Black and white therefore stay as they are. Pure red has a luminance near 76, which doubles to
  // the 152 in the last case.
  const std::vector<Case> cases = {
      {{255, 0, 0}, {64, 64, 64, 255}, {128, 0, 0, 255}},
      {{255, 0, 0}, {128, 128, 128, 255}, {255, 1, 1, 255}},
      {{51, 153, 255}, {64, 64, 64, 255}, {26, 77, 128, 255}},
      {{51, 153, 255}, {0, 0, 0, 200}, {0, 0, 0, 200}},
      {{51, 153, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      // Fully transparent pixels take the colour but keep alpha 0.
      {{255, 0, 0}, {64, 64, 64, 0}, {128, 0, 0, 0}},
      // Luminance from all three channels in their own weights.
      {{0, 255, 0}, {255, 0, 0, 255}, {0, 152, 0, 255}},
  };
  for (const auto& c : cases) {
    Picture p = picture_of(1, 1, [&](int, int) { return c.in; });
    tint_picture(p, c.colour);
    EXPECT_EQ(px(p, 0, 0), c.out) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
  }
}

// Only alpha changes; the colour bytes under the cleared part must survive.
TEST(StudioClear, TheTopLeftQuarterLosesItsAlpha) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{64, 32}, Case{5, 3}, Case{1, 8}, Case{8, 1}}) {
    Picture p = picture_of(c.w, c.h, [](int x, int y) { return Rgba{std::uint8_t(x), std::uint8_t(y), 7, 255}; });
    clear_top_left(p);
    // Halves round down, so 5 x 3 clears 2 columns and 1 row. A side of one pixel halves to 0 and
    // nothing is cleared.
    const bool changes = c.w >= 2 && c.h >= 2;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const bool cleared = changes && x < c.w / 2 && y < c.h / 2;
        ASSERT_EQ(px(p, x, y), (std::vector<std::uint8_t>{std::uint8_t(x), std::uint8_t(y), 7,
                                                          std::uint8_t(cleared ? 0 : 255)}))
            << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
  // 64 x 32: rows 0 to 15, columns 0 to 31 exactly.
  Picture p = picture_of(64, 32, [](int, int) { return Rgba{1, 2, 3, 255}; });
  clear_top_left(p);
  // These three pixels sit on either side of the corner of the cleared part, where an error of one
  // row or column would show.
  EXPECT_EQ(p.at(31, 15)[3], 0);
  EXPECT_EQ(p.at(32, 15)[3], 255);
  EXPECT_EQ(p.at(31, 16)[3], 255);
}

TEST(StudioFire, EachFrameMovesDownInsideItself) {
  struct Case {
    int w, h;
    std::vector<int> frames;  // frame start rows
    int shift;
  };
  // A frame is as high as the picture is wide, and the shift grows with it: 7 rows at width 16, 14
  // at width 32. In 16 x 40 the last frame has only 8 rows, from 32 to 39, so after the shift just
  // row 39 still shows something, namely the old row 32.
  const std::vector<Case> cases = {
      {16, 512, {}, 7},
      {16, 40, {0, 16, 32}, 7},
      {32, 64, {0, 32}, 14},
  };
  // A copy, because the empty frame list is filled in below.
  for (auto c : cases) {
    if (c.frames.empty())
      for (int s = 0; s < c.h; s += c.w) c.frames.push_back(s);
    // Each row marks itself: red = row within the picture's low byte, green = frame.
    auto mark = [&](int, int y) { return Rgba{std::uint8_t(y % 256), std::uint8_t(y / 16), 9, 255}; };
    Picture p = picture_of(c.w, c.h, mark);
    lower_fire(p);
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      const int start = c.frames[f];
      // The last frame ends at the bottom of the picture, even when it is cut short.
      const int end = f + 1 < c.frames.size() ? c.frames[f + 1] : c.h;
      for (int y = start; y < end; ++y) {
        // The top rows of a frame, as many as the shift, end up clear. What is pushed out at the
        // bottom is lost and must not appear at the top of the next frame.
        std::vector<std::uint8_t> want = {0, 0, 0, 0};
        if (y - c.shift >= start) {
          const Rgba m = mark(0, y - c.shift);
          want = {m.r, m.g, m.b, 255};
        }
        // The leftmost and the rightmost column are compared, so a row that moved only in part is
        // noticed.
        ASSERT_EQ(px(p, 0, y), want) << c.w << "x" << c.h << " row " << y;
        ASSERT_EQ(px(p, c.w - 1, y), want) << c.w << "x" << c.h << " row " << y;
      }
    }
  }
}

TEST(StudioImage, AJpegUnderAPngNameDoesNotDecode) {
  const std::vector<std::uint8_t> rgb(8 * 8 * 3, 100);
  // The bytes are a valid JPEG, so it is the format that gets refused, not broken data.
  const std::string jpeg = image::encode_jpeg(rgb.data(), 8, 8, 3, 90);
  EXPECT_THROW(decode_png(jpeg), Error);
  EXPECT_THROW(decode_png("not an image"), Error);
}

// A PNG whose header claims more than 64 megapixels is refused from the
// header alone (the data is a stub that would not decode anyway).
std::string chunk(std::string_view type, std::string_view data) {
  std::string out;
  // PNG stores its numbers with the highest byte first.
  const auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xff);
  };
  // The length counts only the data, while the checksum below also covers the type.
  be32(std::uint32_t(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  be32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return out;
}

std::string be32s(std::uint32_t v) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xff);
  return out;
}

// A PNG of `colour_type` (0 grey, 3 palette) and 8-bit samples, rows given raw.
std::string raw_png(int w, int h, int colour_type, const std::string& plte, const std::string& trns,
                    const std::vector<std::string>& rows) {
  std::string ihdr = be32s(std::uint32_t(w)) + be32s(std::uint32_t(h));
  // Bit depth 8 and the colour type follow the two sizes. The three zeros after them are the
  // compression, filter and interlace methods, with 0 meaning no interlacing.
  ihdr += char(8);
  ihdr += char(colour_type);
  ihdr += std::string(3, '\0');
  std::string raw;
  // Every row of a PNG starts with the number of its filter; 0 means the samples are stored
  // unchanged.
  for (const auto& row : rows) raw += '\0' + row;
  // compressBound gives the largest size that may be needed, compress then writes back the real
  // one, and the string is cut to it.
  uLongf size = compressBound(uLong(raw.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  z.resize(size);
  std::string out = "\x89PNG\r\n\x1a\n";
  out += chunk("IHDR", ihdr);
  // The palette has to come before its transparency table, and both before the image data. Empty
  // strings leave the chunk out.
  if (!plte.empty()) out += chunk("PLTE", plte);
  if (!trns.empty()) out += chunk("tRNS", trns);
  out += chunk("IDAT", z);
  out += chunk("IEND", "");
  return out;
}

TEST(StudioImage, AHugeHeaderIsRefusedBeforeDecoding) {
  // 10000 x 10000 is 100 million pixels, but only a single byte of image data follows. The check
  // on the message tells the size refusal from a plain decoding failure.
  const std::string big = raw_png(10000, 10000, 0, "", "", {"\x01"});
  EXPECT_THAT(test::error_of([&] { (void)decode_png(big); }), ::testing::HasSubstr("too large"));
}

// ---- rendering from a game jar ----

struct StudioRender : ::testing::Test {
  test::TempDir dir;

  // The modification time decides which jar serves when no version is asked for or the version has
  // no jar.
  fs::path game_jar(const std::string& version, const test::ZipBuilder& zip, std::int64_t mtime_ms = 1'700'000'000'000) {
    const fs::path path = dir / "versions" / version / (version + ".jar");
    fs::create_directories(path.parent_path());
    zip.write(path);
    test::set_mtime(path, mtime_ms);
    return path;
  }

  // Creates the cache folder as well, so a test that never calls this also covers a missing
  // folder.
  void cached_pack(const std::string& file, const test::ZipBuilder& zip) {
    fs::create_directories(studio_cache_dir(dir.path()));
    zip.write(studio_cache_dir(dir.path()) / (file + ".zip"));
  }

  // Each call passes the folder and not open archives, so changes to the files between two calls
  // are seen.
  std::vector<StyleFile> render(std::string_view slot, Source source, std::optional<std::string> version = {}) {
    return render_style_textures(dir.path(), slot, source, version);
  }
};

Source own(std::string look, std::optional<std::string> colour = {}) { return {OwnSource{std::move(look), std::move(colour)}}; }
Source pack(std::string file) { return {PackSource{"local", "A pack", std::move(file)}}; }

std::vector<std::string> paths_of(const std::vector<StyleFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

constexpr const char* kCrystal = "assets/minecraft/textures/entity/end_crystal/end_crystal.png";
constexpr const char* kBeam = "assets/minecraft/textures/entity/end_crystal/end_crystal_beam.png";
// Forty letters, a form that passes as the name of a cached pack; the error test below shows that
// xyz does not.
const std::string kPackFile(40, 'a');

TEST_F(StudioRender, PalettePngAndGreyPngRenderPlainAsTheSameRgbaPixels) {
  // 2 x 2 palette picture with one translucent entry; 3 x 1 grey picture.
  const std::string palette = raw_png(2, 2, 3, std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9), std::string("\xff\x80", 2),
                                      {std::string("\x00\x01", 2), std::string("\x02\x00", 2)});
  // Strings that contain NUL bytes are given with their length, since they would otherwise end at
  // the first one.
  const std::string grey = raw_png(3, 1, 0, "", "", {std::string("\x00\x80\xff", 3)});
  game_jar("1.21.4", test::ZipBuilder().add("assets/minecraft/textures/block/glowstone.png", palette)
                         .add("assets/minecraft/textures/block/stone.png", grey));

  auto files = render("glowstone", own("plain"));
  ASSERT_EQ(paths_of(files), std::vector<std::string>{"textures/block/glowstone.png"});
  // Plain changes no pixel, yet the file is decoded and written anew, so the bytes differ from the
  // source.
  EXPECT_NE(files[0].data, palette);  // re-encoded
  Picture p = decode_png(files[0].data);
  ASSERT_EQ(p.width, 2);
  // The palette is red, green, blue, and the rows hold the indices 0,1 and 2,0. The transparency
  // table has only two bytes, ff and 80, so green gets alpha 128 and blue, which has no entry,
  // counts as opaque.
  EXPECT_EQ(px(p, 0, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(px(p, 1, 0), (std::vector<std::uint8_t>{0, 255, 0, 128}));
  EXPECT_EQ(px(p, 0, 1), (std::vector<std::uint8_t>{0, 0, 255, 255}));
  // Bytes 24 and 25 of a PNG are the bit depth and the colour type: 8 bytes of signature, 4 of
  // length, 4 of type, then 4 each for width and height. Type 6 is RGBA.
  EXPECT_EQ(files[0].data.substr(24, 2), std::string("\x08\x06", 2));  // 8-bit RGBA in the header

  files = render("stone", own("plain"));
  ASSERT_EQ(files.size(), 1u);
  p = decode_png(files[0].data);
  EXPECT_EQ(px(p, 1, 0), (std::vector<std::uint8_t>{128, 128, 128, 255}));
  EXPECT_EQ(px(p, 2, 0), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(files[0].data.substr(24, 2), std::string("\x08\x06", 2));
}

TEST_F(StudioRender, ClearAndRedOnTheCrystalTintBothAndClearOnlyTheMainTexture) {
  const std::string grey = test::png_bytes(4, 4, Rgba{64, 64, 64, 255});
  game_jar("1.21.4", test::ZipBuilder()
                         .add(kCrystal, grey)
                         .add(kBeam, grey)
                         .add(std::string(kBeam) + ".mcmeta", "{\"animation\":{}}"));
  // Small has no effect on these textures, so only the tint and the clearing are visible.
  const auto files = render("crystal", own("clear small", "#ff0000"));
  ASSERT_EQ(paths_of(files), (std::vector<std::string>{"textures/entity/end_crystal/end_crystal.png",
                                                       "textures/entity/end_crystal/end_crystal_beam.png",
                                                       "textures/entity/end_crystal/end_crystal_beam.png.mcmeta"}));
  const Picture main = decode_png(files[0].data);
  // Grey 64 under red becomes 128,0,0, and half of 4 pixels is 2, so columns and rows 0 and 1 lose
  // their alpha. The tinted colour stays underneath.
  EXPECT_EQ(px(main, 0, 0), (std::vector<std::uint8_t>{128, 0, 0, 0}));
  EXPECT_EQ(px(main, 1, 1), (std::vector<std::uint8_t>{128, 0, 0, 0}));
  EXPECT_EQ(px(main, 2, 0), (std::vector<std::uint8_t>{128, 0, 0, 255}));
  const Picture beam = decode_png(files[1].data);
  // The beam gets the tint but keeps its alpha at the place where the main texture is clear.
  EXPECT_EQ(px(beam, 0, 0), (std::vector<std::uint8_t>{128, 0, 0, 255}));
  // The animation file is passed on unchanged and comes right after its picture.
  EXPECT_EQ(files[2].data, "{\"animation\":{}}");
}

TEST_F(StudioRender, LowLowersFireFilesOnly) {
  auto strip = [](int, int y) { return Rgba{std::uint8_t(y), 0, 0, 255}; };
  game_jar("1.21.4", test::ZipBuilder()
                         .add("assets/minecraft/textures/block/fire_0.png", test::png_bytes(16, 32, strip))
                         .add("assets/minecraft/textures/block/soul_fire_0.png", test::png_bytes(16, 32, strip)));
  // A tex: slot names a single texture of the game directly. If nothing were rendered, at(0) would
  // throw instead of reading past the end.
  Picture fire = decode_png(render("tex:block/fire_0.png", own("low")).at(0).data);
  EXPECT_EQ(px(fire, 0, 6), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(px(fire, 0, 7), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  // The picture has two frames, and the second starts at row 16. Row 23 = 16 + 7 shows that
  // frame's own first row.
  EXPECT_EQ(px(fire, 0, 23), (std::vector<std::uint8_t>{16, 0, 0, 255}));
  Picture soul = decode_png(render("tex:block/soul_fire_0.png", own("low")).at(0).data);
  // The soul fire gets the same look, but its name is not matched, so row 6 still holds its old
  // colour.
  EXPECT_EQ(px(soul, 0, 6), (std::vector<std::uint8_t>{6, 0, 0, 255}));
}

// Both first-person hands have a scale and a translation to change, and the third-person entry
// must stay as it is. The left scale has a fourth number, which the rewriting must leave alone.
constexpr const char* kShieldModel = R"({
  "parent": "builtin/entity",
  "gui_light": "front",
  "display": {
    "thirdperson_righthand": {"rotation": [0, 90, 0], "translation": [10, 6, -4], "scale": [1, 1, 1]},
    "firstperson_righthand": {"rotation": [0, 180, 5], "translation": [-10, 1.13, -10], "scale": [0.68, 0.68, 0.68]},
    "firstperson_lefthand": {"rotation": [0, 180, 5], "translation": [10, 0, -10], "scale": [1.25, 1, 0.5, 9]}
  },
  "overrides": [{"predicate": {"blocking": 1}, "model": "item/shield_blocking"}]
})";

TEST_F(StudioRender, TheShieldModelIsRewrittenSmallerAndLower) {
  // The first flag multiplies the first three scale numbers by 0.7, so 1.25 becomes 0.875 and the
  // trailing 9 stays. The second lowers the middle translation number by 3, so 1.13 becomes -1.87.
  // Only the two first-person hands are touched. The text is compared exactly: keys sorted, two
  // spaces of indent, and whole numbers kept as such unless changed, as in 10 beside -3.0.
  EXPECT_EQ(restyle_item_model(kShieldModel, true, true), R"({
  "display": {
    "firstperson_lefthand": {
      "rotation": [
        0,
        180,
        5
      ],
      "scale": [
        0.875,
        0.7,
        0.35,
        9
      ],
      "translation": [
        10,
        -3.0,
        -10
      ]
    },
    "firstperson_righthand": {
      "rotation": [
        0,
        180,
        5
      ],
      "scale": [
        0.476,
        0.476,
        0.476
      ],
      "translation": [
        -10,
        -1.87,
        -10
      ]
    },
    "thirdperson_righthand": {
      "rotation": [
        0,
        90,
        0
      ],
      "scale": [
        1,
        1,
        1
      ],
      "translation": [
        10,
        6,
        -4
      ]
    }
  },
  "gui_light": "front",
  "overrides": [
    {
      "model": "item/shield_blocking",
      "predicate": {
        "blocking": 1
      }
    }
  ],
  "parent": "builtin/entity"
})");
}

TEST_F(StudioRender, ModelEdgeCases) {
  // No left hand: only the right changes; no display: sorted, pretty, unchanged.
  EXPECT_EQ(restyle_item_model(R"({"display":{"firstperson_righthand":{"scale":[2,4]}}})", true, false),
            "{\n  \"display\": {\n    \"firstperson_righthand\": {\n      \"scale\": [\n        1.4,\n        2.8\n      ]\n    }\n  }\n}");
  // Without a display both flags have nothing to act on, but the text is still sorted and laid out
  // anew.
  EXPECT_EQ(restyle_item_model(R"({"b":1,"a":[]})", true, true), "{\n  \"a\": [],\n  \"b\": 1\n}");
  // A one-element translation and a display that is no object stay.
  EXPECT_EQ(restyle_item_model(R"({"display":{"firstperson_righthand":{"translation":[1]},"firstperson_lefthand":3}})", false, true),
            "{\n  \"display\": {\n    \"firstperson_lefthand\": 3,\n    \"firstperson_righthand\": {\n      \"translation\": [\n        1\n      ]\n    }\n  }\n}");
  // A document that is no object is only laid out anew. Text that does not parse is an error, not
  // an unchanged result.
  EXPECT_EQ(restyle_item_model("[1]", true, true), "[\n  1\n]");
  EXPECT_THROW(restyle_item_model("{", true, true), Error);
}

TEST_F(StudioRender, LowOnTheShieldChangesTheModelsNotTheTextures) {
  const std::string tex = test::png_bytes(2, 2, Rgba{10, 20, 30, 255});
  game_jar("1.21.4", test::ZipBuilder()
                         .add("assets/minecraft/textures/entity/shield_base_nopattern.png", tex)
                         .add("assets/minecraft/models/item/shield.json", kShieldModel)
                         .add("assets/minecraft/models/item/shield_blocking.json", R"({"display":{}})"));
  const auto files = render("shield", own("low"));
  // The jar has the texture at one path, but it is written to two, and the models follow after the
  // textures.
  ASSERT_EQ(paths_of(files), (std::vector<std::string>{"textures/entity/shield_base_nopattern.png",
                                                       "textures/entity/shield/shield_base_nopattern.png",
                                                       "models/item/shield.json", "models/item/shield_blocking.json"}));
  EXPECT_EQ(px(decode_png(files[0].data), 1, 1), (std::vector<std::uint8_t>{10, 20, 30, 255}));
  // Low moves the hand down, 1.13 - 3 = -1.87. The scale 0.476 would come from small, which was
  // not asked for.
  EXPECT_NE(files[2].data.find("-1.87"), std::string::npos);
  EXPECT_EQ(files[2].data.find("0.476"), std::string::npos);
  // A model with nothing to lower is still part of the result, in the new layout.
  EXPECT_EQ(files[3].data, "{\n  \"display\": {}\n}");
  // Neither "small" nor "low": no model is read.
  EXPECT_EQ(render("shield", own("plain")).size(), 2u);
}

TEST_F(StudioRender, AVersionsOwnJarComesFirstElseTheNewest) {
  game_jar("1.20.1", test::ZipBuilder().add("assets/minecraft/textures/block/stone.png", test::png_bytes(1, 1, Rgba{1, 1, 1, 255})),
           1'600'000'000'000);
  game_jar("1.21.4", test::ZipBuilder().add("assets/minecraft/textures/block/stone.png", test::png_bytes(1, 1, Rgba{2, 2, 2, 255})),
           1'700'000'000'000);
  // The older jar is chosen because its version was asked for. An unknown version and no version
  // both fall back to the jar with the latest time.
  EXPECT_EQ(base_textures_jar(dir.path(), "1.20.1"), dir / "versions/1.20.1/1.20.1.jar");
  EXPECT_EQ(base_textures_jar(dir.path(), "1.19"), dir / "versions/1.21.4/1.21.4.jar");
  EXPECT_EQ(base_textures_jar(dir.path(), std::nullopt), dir / "versions/1.21.4/1.21.4.jar");
  // Text with path parts is not followed as a path to the 1.20.1 jar; it counts as a version
  // without a jar.
  EXPECT_EQ(base_textures_jar(dir.path(), "../versions/1.20.1"), dir / "versions/1.21.4/1.21.4.jar");
  fs::create_directories(dir / "versions/1.18/1.18.jar");  // a folder named like the jar
  // Creating the folder gives it the current time. The old time keeps it from being the newest
  // entry, so the check below is only about a version's own jar having to be a regular file.
  test::set_mtime(dir / "versions/1.18/1.18.jar", 1'500'000'000'000);
  EXPECT_EQ(base_textures_jar(dir.path(), "1.18"), dir / "versions/1.21.4/1.21.4.jar");
  // The red byte tells the jars apart: 1 comes from 1.20.1 and 2 from 1.21.4.
  EXPECT_EQ(decode_png(render("stone", own("plain"), "1.20.1").at(0).data).rgba[0], 1);

  test::TempDir empty;
  EXPECT_THAT(test::error_of([&] { (void)base_textures_jar(empty.path(), "1.21.4"); }), ::testing::StrEq(std::string(kNoGameJar)));
  EXPECT_THAT(test::error_of([&] { (void)render_style_textures(empty.path(), "stone", own("plain"), std::nullopt); }),
                    ::testing::StrEq(std::string(kNoGameJar)));
}

TEST_F(StudioRender, ErrorsOfTheSlotColourArchiveAndPictures) {
  // The entry is there but is no picture, so a step that gets as far as decoding fails on it.
  game_jar("1.21.4", test::ZipBuilder().add("assets/minecraft/textures/block/stone.png", "not a png"));
  EXPECT_THAT(test::error_of([&] { (void)render("Stone", own("plain")); }), ::testing::StrEq("no style slot \"Stone\""));
  EXPECT_THAT(test::error_of([&] { (void)render("tex:entity/x.png", own("plain")); }), ::testing::StrEq("not a block or item texture: entity/x.png"));
  // The colour is rejected before the texture is decoded, since the broken stone.png would give
  // another message.
  EXPECT_THAT(test::error_of([&] { (void)render("stone", own("plain", "#12345")); }), ::testing::StrEq("not a colour: #12345"));
  EXPECT_THROW(render("stone", own("plain")), Error);  // the decoder's message
  EXPECT_TRUE(render("glowstone", own("plain")).empty());  // missing is no error
  // The name is refused by its form, without an attempt to open a file.
  EXPECT_THAT(test::error_of([&] { (void)render("stone", pack("xyz")); }), ::testing::StrEq("not a pack file name"));
  const std::string cached = text::path_text(studio_cache_dir(dir.path()) / (kPackFile + ".zip"));
  // The cache folder does not exist yet, so opening fails. Once a file is there that is no ZIP,
  // the message starts with read instead.
  EXPECT_THAT(test::error_of([&] { (void)render("stone", pack(kPackFile)); }), ::testing::StartsWith("open " + cached + ": "));
  fs::create_directories(studio_cache_dir(dir.path()));
  test::write_file(studio_cache_dir(dir.path()) / (kPackFile + ".zip"), "no zip");
  EXPECT_THAT(test::error_of([&] { (void)render("stone", pack(kPackFile)); }), ::testing::StartsWith("read " + cached + ": "));
}

TEST_F(StudioRender, APackSourceCopiesWhatItHasByteForByte) {
  const std::string odd_png = raw_png(1, 1, 0, "", "", {std::string("\x40", 1)});
  cached_pack(kPackFile, test::ZipBuilder()
                             .add("Pack/assets/minecraft/textures/items/bow_standby.png", odd_png)
                             .add("Pack/assets/minecraft/textures/item/bow_pulling_1.png", "anything")
                             .add("Pack/assets/minecraft/models/item/bow.json", "{}"));
  // No game jar is needed, and looks play no part.
  const auto files = render("bow", pack(kPackFile));
  // The old name items/bow_standby.png comes out under the current path, the folder Pack is cut
  // off, and the model is not copied.
  ASSERT_EQ(paths_of(files), (std::vector<std::string>{"textures/item/bow.png", "textures/item/bow_pulling_1.png"}));
  EXPECT_EQ(files[0].data, odd_png);
  // The entry is no picture at all, which shows that textures of a pack are passed on without
  // decoding.
  EXPECT_EQ(files[1].data, "anything");
  // A thing the pack does not cover gives an empty result, not an error.
  EXPECT_TRUE(render("stone", pack(kPackFile)).empty());
}

TEST_F(StudioRender, OneRunOpensEachArchiveOnceForAllItsSlots) {
  game_jar("1.21.4", test::ZipBuilder()
                         .add("assets/minecraft/textures/block/stone.png", test::png_bytes(1, 1, Rgba{1, 1, 1, 255}))
                         .add("assets/minecraft/textures/block/dirt.png", test::png_bytes(1, 1, Rgba{2, 2, 2, 255})));
  cached_pack(kPackFile, test::ZipBuilder()
                             .add("assets/minecraft/textures/block/sand.png", "sand")
                             .add("assets/minecraft/textures/block/snow.png", "snow"));
  // One object for the whole run. It is given no version, so the game textures come from the
  // newest jar.
  StyleArchives archives(dir.path(), std::nullopt);
  // These two calls make the run open the game jar and the pack, which has to happen before their
  // files are removed below.
  ASSERT_EQ(render_style_textures(archives, "stone", own("plain")).size(), 1u);
  ASSERT_EQ(render_style_textures(archives, "sand", pack(kPackFile)).size(), 1u);
  // Both archives stay open for the later slots, whatever happens to their files.
  fs::remove_all(dir / "versions");
  fs::remove_all(studio_cache_dir(dir.path()));
  // Dirt and snow were not rendered before the removal, so they must be read now from archives
  // still held open. This works because an open file stays readable on POSIX systems after its
  // name is gone.
  EXPECT_EQ(decode_png(render_style_textures(archives, "dirt", own("plain")).at(0).data).rgba[0], 2);
  EXPECT_EQ(render_style_textures(archives, "snow", pack(kPackFile)).at(0).data, "snow");
  // A fresh run looks again.
  StyleArchives fresh(dir.path(), std::nullopt);
  // The new object has no jar open and finds none on disk, so it fails where the earlier one still
  // worked.
  EXPECT_THAT(test::error_of([&] { (void)render_style_textures(fresh, "dirt", own("plain")); }),
              ::testing::StrEq(std::string(kNoGameJar)));
}

}  // namespace
}  // namespace tw::studio
