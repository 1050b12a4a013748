/*
 * Covers two ways of changing an instance: applying a JSON patch to its record, and copying a
 * picture in as its icon. Patch cases run through one table, each on a fresh record, and check
 * either the exact error or the changed fields. Icon tests share a fixture with an instance folder
 * inside a temporary one, and after a refusal they check that the former icon is still there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "instance/icon.hpp"
#include "instance/meta.hpp"
#include "instance/patch.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::instance {
namespace {

namespace fs = std::filesystem;
using test::error_of;

InstanceMeta sample() { return new_instance_meta("a", "Old", "1.21.1", "0.16.0", "blank", 4096, {}); }

TEST(InstanceCmdPatch, EachFieldFollowsItsRule) {
  using Check = std::function<void(const InstanceMeta&)>;
  // A case with an error text leaves check empty, and it must not be called then: an empty
  // std::function throws.
  struct Case {
    const char* label;
    const char* patch;
    const char* error;  // nullptr: accepted
    Check check;
  };
  // Memory is clamped to 1024 to 32768 and not refused: 512 becomes 1024, and 100000 becomes
  // 32768. Names lose surrounding white space, including the wide space U+3000, and a name that is
  // blank afterwards is ignored. When both the window mode and the collector are wrong, the window
  // mode is reported, so that check comes first.
  const Case cases[] = {
      {"memory 0", R"({"memory_mb":0})", nullptr, [](const InstanceMeta& m) { EXPECT_EQ(m.memory_mb, 1024u); }},
      {"memory 512", R"({"memory_mb":512})", nullptr, [](const InstanceMeta& m) { EXPECT_EQ(m.memory_mb, 1024u); }},
      {"memory 1024", R"({"memory_mb":1024})", nullptr, [](const InstanceMeta& m) { EXPECT_EQ(m.memory_mb, 1024u); }},
      {"memory 1025", R"({"memory_mb":1025})", nullptr, [](const InstanceMeta& m) { EXPECT_EQ(m.memory_mb, 1025u); }},
      {"memory 32768", R"({"memory_mb":32768})", nullptr,
       [](const InstanceMeta& m) { EXPECT_EQ(m.memory_mb, 32768u); }},
      {"memory 100000", R"({"memory_mb":100000})", nullptr,
       [](const InstanceMeta& m) { EXPECT_EQ(m.memory_mb, 32768u); }},
      {"name trimmed", "{\"name\":\" \\u3000New name\\t\"}", nullptr,
       [](const InstanceMeta& m) { EXPECT_EQ(m.name, "New name"); }},
      {"blank name ignored", R"({"name":"   "})", nullptr, [](const InstanceMeta& m) { EXPECT_EQ(m.name, "Old"); }},
      {"borderless", R"({"window_mode":"borderless"})", nullptr,
       [](const InstanceMeta& m) { EXPECT_EQ(m.window_mode, "borderless"); }},
      {"Windowed", R"({"window_mode":"Windowed"})", "Unknown window mode.", {}},
      {"gc auto", R"({"gc":"auto"})", nullptr, [](const InstanceMeta& m) { EXPECT_EQ(m.gc, "auto"); }},
      {"gc zgc", R"({"gc":"zgc"})", nullptr, [](const InstanceMeta& m) { EXPECT_EQ(m.gc, "zgc"); }},
      {"gc empty", R"({"gc":""})", "Unknown garbage collector.", {}},
      {"both refused", R"({"gc":"x","window_mode":"x"})", "Unknown window mode.", {}},
      {"switches", R"({"app_cds":true,"tarnwick_client":false,"fast_java":true,"fps_boost":true})", nullptr,
       [](const InstanceMeta& m) {
         EXPECT_TRUE(m.app_cds);
         EXPECT_FALSE(m.tarnwick_client);
         EXPECT_TRUE(m.fast_java);
         EXPECT_TRUE(m.fps_boost);
       }},
      {"nulls change nothing", R"({"name":null,"memory_mb":null,"gc":null,"unknown":1})", nullptr,
       [](const InstanceMeta& m) { EXPECT_EQ(m, sample()); }},
      {"array form", R"(["Arr",2048,null,null,"fullscreen",null,"g1",null])", nullptr,
       [](const InstanceMeta& m) {
         EXPECT_EQ(m.name, "Arr");
         EXPECT_EQ(m.memory_mb, 2048u);
         EXPECT_EQ(m.window_mode, "fullscreen");
         EXPECT_EQ(m.gc, "g1");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InstanceMeta meta = sample();
    // Reading and applying run in the same guarded call, so an error from either ends up in got;
    // "no error" is what error_of gives when nothing is thrown.
    const std::string got = error_of([&] { apply_instance_patch(meta, record::read_json<InstancePatch>(c.patch)); });
    if (c.error) {
      EXPECT_EQ(got, c.error);
    } else {
      EXPECT_EQ(got, "no error");
      c.check(meta);
    }
  }
}

TEST(InstanceCmdPatch, ReaderRefusesWrongShapes) {
  // The array form must have all eight places; a field that should stay unchanged needs an
  // explicit null.
  EXPECT_NE(error_of([] { record::read_json<InstancePatch>("[null,null]"); }).find("struct InstancePatch with 8 elements"),
            std::string::npos);
  // 1e3 is refused although its value is whole, because the notation makes it a floating-point
  // number. 4294967296 is 2^32, one more than 32 unsigned bits can hold. Unlike low or high memory
  // values, these fail while reading, before any clamping.
  for (const char* bad : {R"({"memory_mb":-1})", R"({"memory_mb":1.5})", R"({"memory_mb":1e3})",
                          R"({"memory_mb":4294967296})", R"({"app_cds":"yes"})", R"({"name":5})"})
    EXPECT_NE(error_of([&] { record::read_json<InstancePatch>(bad); }), "no error") << bad;
}

struct InstanceCmdIcon : ::testing::Test {
  test::TempDir dir;
  fs::path folder = dir / "inst";
  InstanceCmdIcon() { fs::create_directories(folder); }
  // Gives the error text, or "no error", and drops the returned file name; tests that need the
  // name call copy_instance_icon directly.
  std::string copy(const fs::path& source) {
    return error_of([&] { copy_instance_icon(folder, source); });
  }
};

// These are real encoded images because the copy checks the content; a few arbitrary bytes would
// be refused.
const std::string kPng = test::png_bytes(4, 4, test::Rgba{1, 2, 3, 255});
const std::string kJpeg = test::jpeg_bytes(4, 4);

TEST_F(InstanceCmdIcon, CapitalExtensionIsStoredLowerCase) {
  test::write_file(dir / "pic.PNG", kPng);
  EXPECT_EQ(copy_instance_icon(folder, dir / "pic.PNG"), std::optional<std::string>("icon.png"));
  EXPECT_EQ(test::read_file(folder / "icon.png"), kPng);
}

TEST_F(InstanceCmdIcon, NewIconReplacesOldOfOtherExtension) {
  test::write_file(folder / "icon.png", "old");
  test::write_file(folder / "icon.gif", "older");
  test::write_file(dir / "pic.jpeg", kJpeg);
  // The stored name keeps the spelling "jpeg" and is not folded into "jpg". Icons with other
  // extensions have to go, or the folder would hold several at once.
  EXPECT_EQ(copy_instance_icon(folder, dir / "pic.jpeg"), std::optional<std::string>("icon.jpeg"));
  EXPECT_FALSE(fs::exists(folder / "icon.png"));
  EXPECT_FALSE(fs::exists(folder / "icon.gif"));
  EXPECT_EQ(test::read_file(folder / "icon.jpeg"), kJpeg);
  // Nothing but the icon is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(InstanceCmdIcon, SizeLimitIsEightMebibytes) {
  test::write_file(folder / "icon.png", "old");
  // These bytes are no WebP image either, so the message also shows that size is judged before
  // format.
  test::write_file(dir / "big.webp", std::string(kMaxIconBytes + 1, 'x'));
  EXPECT_EQ(copy(dir / "big.webp"), "The image is larger than 8 MB.");
  EXPECT_EQ(test::read_file(folder / "icon.png"), "old");

  const std::string webp = test::webp_bytes(3, 3);
  // Pads a real image with zeros to exactly the limit: the limit itself is still allowed, and
  // bytes after the image data do not spoil it.
  test::write_file(dir / "limit.webp", webp + std::string(kMaxIconBytes - webp.size(), '\0'));
  EXPECT_EQ(copy_instance_icon(folder, dir / "limit.webp"), std::optional<std::string>("icon.webp"));
  EXPECT_EQ(fs::file_size(folder / "icon.webp"), kMaxIconBytes);
  EXPECT_FALSE(fs::exists(folder / "icon.png"));
}

TEST_F(InstanceCmdIcon, RefusedSourcesLeaveTheOldIcon) {
  test::write_file(folder / "icon.png", "old");
  // The extension is judged first, so these need not exist.
  for (const char* name : {"pic.bmp", ".png", "png", "pic.", ".."})
    EXPECT_EQ(copy(dir / "src" / name), "Use a PNG, JPG, WebP or GIF image.") << name;
  EXPECT_EQ(copy(dir / "missing.png").rfind("cannot read the image: ", 0), 0u);
  fs::create_directories(dir / "folder.png");
  EXPECT_EQ(copy(dir / "folder.png").rfind("cannot read the image: ", 0), 0u);
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(copy(dir / "pipe.png").rfind("cannot read the image: ", 0), 0u);
  // Real images, refused by their names' control characters alone.
  for (const char* name : {"a\nb.png", "a\x7f.png", "a\xc2\x85.png"}) {
    test::write_file(dir / name, kPng);
    EXPECT_EQ(copy(dir / name), "cannot read the image: invalid path") << name;
  }
  EXPECT_EQ(test::read_file(folder / "icon.png"), "old");
}

TEST_F(InstanceCmdIcon, OnlyBytesOfTheNamedFormatBecomeTheIcon) {
  test::write_file(folder / "icon.png", "old");
  test::write_file(dir / "accounts.dat", "sealed account records");
  // The link's name promises a PNG, but the bytes it leads to decide.
  fs::create_symlink(dir / "accounts.dat", dir / "linked.png");
  // The eight-byte PNG signature alone is not enough; what follows must look like a PNG too.
  test::write_file(dir / "sig-only.png", std::string("\x89PNG\r\n\x1a\n", 8) + "secret");
  test::write_file(dir / "jpeg.png", kJpeg);
  test::write_file(dir / "png.gif", kPng);
  test::write_file(dir / "empty.webp", "");
  // The format in each message comes from the file's extension, not from what the bytes really
  // are.
  const std::pair<const char*, const char*> cases[] = {
      {"linked.png", "That file is not a PNG image."}, {"sig-only.png", "That file is not a PNG image."},
      {"jpeg.png", "That file is not a PNG image."},   {"png.gif", "That file is not a GIF image."},
      {"empty.webp", "That file is not a WebP image."},
  };
  for (const auto& [name, error] : cases) EXPECT_EQ(copy(dir / name), error) << name;
  EXPECT_EQ(test::read_file(folder / "icon.png"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  test::write_file(dir / "anim.GIF", test::gif_bytes());
  EXPECT_EQ(copy_instance_icon(folder, dir / "anim.GIF"), std::optional<std::string>("icon.gif"));
  test::write_file(dir / "pic.WebP", test::webp_bytes(2, 2));
  EXPECT_EQ(copy_instance_icon(folder, dir / "pic.WebP"), std::optional<std::string>("icon.webp"));
}

TEST_F(InstanceCmdIcon, FailedCopyKeepsOldIconAndNoTemporary) {
  test::write_file(folder / "icon.png", "old");
  test::write_file(dir / "pic.jpg", kJpeg);
  // A folder in the new icon's place makes the replace fail.
  fs::create_directories(folder / "icon.jpg" / "inside");
  // The image itself was fine, so the failure is reported under "copy the image" and not as a
  // reading error. Old icons may be removed only once the new one is in place; otherwise this
  // failure would leave the instance without an icon.
  EXPECT_EQ(copy(dir / "pic.jpg"), "copy the image: Is a directory");
  EXPECT_EQ(test::read_file(folder / "icon.png"), "old");
  // The two entries are the old icon.png and the blocking icon.jpg folder, so no temporary file is
  // left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(InstanceCmdIcon, AnImageReachedThroughALinkIsCopied) {
  test::write_file(folder / "icon.png", "old");
  test::write_file(dir / "pictures" / "real.bin", kJpeg);
  test::write_file(dir / "pictures" / "anim.bin", test::gif_bytes());
  fs::create_symlink(dir / "pictures" / "real.bin", dir / "pic.jpg");
  fs::create_symlink(dir / "pictures" / "anim.bin", dir / "anim.gif");
  fs::create_symlink(dir / "anim.gif", dir / "again.gif");  // a link to a link
  // The extension comes from the link's own name, as the target ends in ".bin". The icon is stored
  // as a regular file's content would be, under "icon.jpg".
  EXPECT_EQ(copy_instance_icon(folder, dir / "pic.jpg"), std::optional<std::string>("icon.jpg"));
  EXPECT_EQ(test::read_file(folder / "icon.jpg"), kJpeg);
  EXPECT_FALSE(fs::exists(folder / "icon.png"));
  EXPECT_EQ(copy_instance_icon(folder, dir / "again.gif"), std::optional<std::string>("icon.gif"));
  EXPECT_EQ(test::read_file(folder / "icon.gif"), test::gif_bytes());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // What the link leads to is checked: a FIFO is refused without waiting on
  // it, a large file by its size, a dangling link as missing.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe", dir / "pipe.png");
  EXPECT_EQ(copy(dir / "pipe.png"), "cannot read the image: not a regular file");
  test::write_file(dir / "big.bin", std::string(kMaxIconBytes + 1, 'x'));
  fs::create_symlink(dir / "big.bin", dir / "big.webp");
  EXPECT_EQ(copy(dir / "big.webp"), "The image is larger than 8 MB.");
  fs::create_symlink(dir / "gone.bin", dir / "gone.png");
  EXPECT_EQ(copy(dir / "gone.png"), "cannot read the image: No such file or directory");
  // After three refusals the icon from the last successful copy is still in place, byte for byte.
  EXPECT_EQ(test::read_file(folder / "icon.gif"), test::gif_bytes());
}

TEST_F(InstanceCmdIcon, NoSourceRemovesEveryIcon) {
  for (const char* ext : {"png", "jpg", "jpeg", "webp", "gif"}) test::write_file(folder / (std::string("icon.") + ext), "x");
  test::write_file(folder / "icon.bmp", "kept");
  // Passing no source is the way to clear the icon, and the empty result says that none is set.
  // Only the five accepted extensions are removed, so icon.bmp stays as the one remaining entry.
  EXPECT_EQ(copy_instance_icon(folder, std::nullopt), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(copy_instance_icon(folder, std::nullopt), std::nullopt);  // nothing to remove is fine
}

}  // namespace
}  // namespace tw::instance
