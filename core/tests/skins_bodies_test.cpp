#include "skins/bodies.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::skins {
namespace {

namespace fs = std::filesystem;

TEST(SkinImage, CapeOnlyForTheExactKind) {
  test::TempDir data;
  test::write_file(data / "skins" / "skin-ab.png", "skin bytes");
  test::write_file(data / "skins" / "cape-ab.png", "cape bytes");
  EXPECT_EQ(read_skin_image(data.path(), "cape", "ab"), "data:image/png;base64," + base64::encode("cape bytes"));
  for (std::string kind : {"skin", "Cape", "CAPE", "", "capes"})
    EXPECT_EQ(read_skin_image(data.path(), kind, "ab"), "data:image/png;base64," + base64::encode("skin bytes"))
        << kind;
  EXPECT_EQ(test::error_of([&] { read_skin_image(data.path(), "skin", "../ab"); }), "bad skin id");
  EXPECT_EQ(test::error_of([&] { read_skin_image(data.path(), "cape", "a/b"); }), "bad cape id");
  EXPECT_EQ(test::error_of([&] { read_skin_image(data.path(), "skin", "cd"); }), "No such file or directory");
}

// A picture of the format `name`'s extension names, when it names one.
std::string picture_for(const std::string& name) {
  const std::string lower = text::ascii_lower(name);
  if (lower.ends_with(".gif")) return test::gif_bytes();
  if (lower.ends_with(".webp")) return test::webp_bytes(2, 2);
  if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return test::jpeg_bytes(2, 2);
  return test::png_bytes(2, 2, test::Rgba{});
}

TEST(PictureDataUrl, TypeFollowsTheExtension) {
  test::TempDir dir;
  struct Case {
    std::string name, result;  // result: the type, or the error
  };
  const std::vector<Case> cases = {
      {"a.png", "image/png"},   {"b.PNG", "image/png"},   {"c.jpeg", "image/jpeg"}, {"d.JPEG", "image/jpeg"},
      {"e.jpg", "image/jpeg"},  {"f.gif", "image/gif"},   {"g.WebP", "image/webp"}, {"x.tar.png", "image/png"},
      {"h.bmp", "Use a PNG, GIF, JPG or WebP image."},    {"noext", "Use a PNG, GIF, JPG or WebP image."},
      {".png", "Use a PNG, GIF, JPG or WebP image."},     {"i.", "Use a PNG, GIF, JPG or WebP image."},
      {"j.p\xffg", "Use a PNG, GIF, JPG or WebP image."},
  };
  for (const auto& c : cases) {
    const std::string bytes = picture_for(c.name);
    test::write_file(dir / c.name, bytes);
    const std::string got = test::error_of([&] {
      const std::string url = read_image_data_url(dir / c.name);
      throw Error(url);
    });
    if (c.result.starts_with("image/"))
      EXPECT_EQ(got, "data:" + c.result + ";base64," + base64::encode(bytes)) << c.name;
    else
      EXPECT_EQ(got, c.result) << c.name;
  }
  // The extension is looked at before the file: a missing file of another
  // type gives the type sentence.
  EXPECT_EQ(test::error_of([&] { read_image_data_url(dir / "missing.bmp"); }), "Use a PNG, GIF, JPG or WebP image.");
  EXPECT_EQ(test::error_of([&] { read_image_data_url(dir / "missing.png"); }), "No such file or directory");
  EXPECT_EQ(test::error_of([&] { read_image_data_url(dir / ".."); }), "Use a PNG, GIF, JPG or WebP image.");
}

// What the name claims is checked on the bytes: a link named like a picture
// that leads to a record or a key gives nothing of it.
TEST(PictureDataUrl, BytesMustBeThePictureTheNameSays) {
  test::TempDir dir;
  test::write_file(dir / "accounts.dat", "sealed records");
  std::filesystem::create_symlink(dir / "accounts.dat", dir / "a.png");
  test::write_file(dir / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  std::filesystem::create_symlink(dir / "id_rsa", dir / "cover.jpg");
  test::write_file(dir / "sig.png", std::string("\x89PNG\r\n\x1a\n", 8) + "secret");
  test::write_file(dir / "jpeg.webp", test::jpeg_bytes(2, 2));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.png", "That file is not a PNG image."},
      {"cover.jpg", "That file is not a JPEG image."},
      {"sig.png", "That file is not a PNG image."},
      {"jpeg.webp", "That file is not a WebP image."},
  };
  for (const auto& [name, error] : cases)
    EXPECT_EQ(test::error_of([&] { read_image_data_url(dir / name); }), error) << name;
}

TEST(PictureDataUrl, AtMostEightMebibytesMeasuredBeforeReading) {
  test::TempDir dir;
  const std::string jpeg = test::jpeg_bytes(2, 2);
  test::write_file(dir / "exact.jpg", jpeg + std::string(kMaxPictureBytes - jpeg.size(), 'x'));
  test::write_file(dir / "over.jpg", jpeg + std::string(kMaxPictureBytes + 1 - jpeg.size(), 'x'));
  EXPECT_EQ(read_image_data_url(dir / "exact.jpg").size(), std::string("data:image/jpeg;base64,").size() + 11184812u);
  EXPECT_EQ(test::error_of([&] { read_image_data_url(dir / "over.jpg"); }), "That image is larger than 8 MB.");
  // A sparse file of 3 GiB is refused by its size, nothing of it read.
  {
    std::ofstream(dir / "huge.png").close();
    std::filesystem::resize_file(dir / "huge.png", 3ull << 30);
  }
  EXPECT_EQ(test::error_of([&] { read_image_data_url(dir / "huge.png"); }), "That image is larger than 8 MB.");
  EXPECT_EQ(test::error_of([&] { read_picture_file(dir / "huge.png"); }), "That image is larger than 8 MB.");
  EXPECT_EQ(test::error_of([&] { add_skin_file(dir / "data", dir / "huge.png", "x", "slim"); }),
            "That image is larger than 8 MB.");
}

// A FIFO named like a picture must not hold a pool thread.
TEST(PictureDataUrl, OnlyRegularFiles) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  EXPECT_NE(test::error_of([&] { read_image_data_url(dir / "pipe.png"); }), "no error");
  fs::create_directory(dir / "folder.png");
  EXPECT_NE(test::error_of([&] { read_image_data_url(dir / "folder.png"); }), "no error");
  EXPECT_EQ(test::error_of([&] { read_image_data_url(std::string("/tmp/a\0b.png", 12)); }), "invalid path");
}

std::string cape_png() { return test::png_bytes(64, 32, test::Rgba{10, 20, 30, 255}); }

TEST(CapeDataUrl, OnlyAPngDataUrlInStrictBase64) {
  test::TempDir data;
  const std::string png = cape_png();
  const std::string b64 = base64::encode(png);
  for (const std::string& url : std::vector<std::string>{"data:image/gif;base64," + b64, "DATA:image/png;base64," + b64,
                                                        "data:image/png;base64", "data:image/png," + b64}) {
    EXPECT_EQ(test::error_of([&] { save_cape_data_url(data.path(), url, "c", std::nullopt); }), "expected a PNG");
  }
  std::string unpadded = b64;
  while (unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, b64);  // the fixture needs fill
  EXPECT_TRUE(test::error_of([&] { save_cape_data_url(data.path(), "data:image/png;base64," + unpadded, "c", {}); })
                  .starts_with("invalid Base64: "));
  const std::string broken = b64.substr(0, 8) + "\n" + b64.substr(8);
  EXPECT_TRUE(test::error_of([&] { save_cape_data_url(data.path(), "data:image/png;base64," + broken, "c", {}); })
                  .starts_with("invalid Base64: "));
  EXPECT_EQ(test::error_of([&] { save_cape_data_url(data.path(), "data:image/png;base64,", "c", {}); }),
            "A cape must be a PNG image.");
  EXPECT_FALSE(fs::exists(data / "skins"));

  const LibraryCape cape = save_cape_data_url(data.path(), "data:image/png;base64," + b64, " Mine ", 300);
  EXPECT_EQ(cape.name, "Mine");
  EXPECT_FALSE(cape.frame_ms);
  EXPECT_EQ(test::read_file(cape_file_path(data.path(), cape.id)), png);
  EXPECT_FALSE(load_skin_library(data.path()).active_cape);  // saving does not choose it
}

TEST(SkinFile, ReadsThePickedFileIntoTheLibrary) {
  test::TempDir dir;
  const std::string png = test::png_bytes(64, 64, test::Rgba{1, 2, 3, 255});
  test::write_file(dir / "pick.png", png);
  const LibrarySkin skin = add_skin_file(dir / "data", dir / "pick.png", "Pick", "slim");
  EXPECT_EQ(test::read_file(skin_file_path(dir / "data", skin.id)), png);
  EXPECT_EQ(test::error_of([&] { add_skin_file(dir / "data", dir / "gone.png", "x", "slim"); }),
            "No such file or directory");
  EXPECT_EQ(load_skin_library(dir / "data").skins.size(), 1u);
}

TEST(SkinLibraryReply, CompactInFileOrder) {
  EXPECT_EQ(skin_library_json({}), R"({"skins":[],"capes":[],"active_cape":null})");
  SkinLibrary lib;
  lib.skins = {{"a", "A", "slim", 1}, {"b", "B", "classic", 2}};
  lib.capes = {{"c", "C", 3, 100}};
  lib.active_cape = "c";
  EXPECT_EQ(skin_library_json(lib),
            R"({"skins":[{"id":"a","name":"A","variant":"slim","added_ms":1},)"
            R"({"id":"b","name":"B","variant":"classic","added_ms":2}],)"
            R"("capes":[{"id":"c","name":"C","added_ms":3,"frame_ms":100}],"active_cape":"c"})");
}

}  // namespace
}  // namespace tw::skins
