#include "skins/library.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "skins/bodies.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::skins {
namespace {

namespace fs = std::filesystem;

// The 24 header bytes of a PNG stating `w` by `h`, then `tail`: the library
// reads nothing after them.
std::string png_header(std::uint32_t w, std::uint32_t h, std::string tail = "rest") {
  std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0d", 4) + "IHDR";
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xff);
  return b + tail;
}

const std::string kGeometry =
    "A cape image must be twice as wide as tall (at least 64 by 32), or such frames stacked; this one is ";

TEST(SkinLibraryCape, ActiveCapeOnlyWithItsFile) {
  test::TempDir data;
  EXPECT_FALSE(active_cape_file(data.path()));  // no library
  test::write_file(data / "skins" / "library.json",
                   R"({"skins":[],"capes":[{"id":"ab12","name":"A","added_ms":1,"frame_ms":90},)"
                   R"({"id":"cd34","name":"B","added_ms":2}],"active_cape":"ab12"})");
  EXPECT_FALSE(active_cape_file(data.path()));  // its image is gone
  test::write_file(data / "skins" / "cape-ab12.png", "png");
  auto cape = active_cape_file(data.path());
  ASSERT_TRUE(cape);
  EXPECT_EQ(cape->image, data / "skins" / "cape-ab12.png");
  EXPECT_EQ(cape->frame_ms, 90u);

  test::write_file(data / "skins" / "library.json",
                   R"({"capes":[{"id":"../x","name":"A","added_ms":1}],"active_cape":"../x"})");
  EXPECT_FALSE(active_cape_file(data.path()));
  EXPECT_EQ(test::error_of([&] { cape_file_path(data.path(), "../x"); }), "bad cape id");
  test::write_file(data / "skins" / "library.json", "not json");
  EXPECT_TRUE(load_skin_library(data.path()).capes.empty());
}

TEST(SkinLibraryCape, AnActiveIdThatIsNotListedStillGivesItsFileWithoutFrameTime) {
  test::TempDir data;
  test::write_file(data / "skins" / "library.json", R"({"capes":[],"active_cape":"ee"})");
  test::write_file(data / "skins" / "cape-ee.png", "png");
  auto cape = active_cape_file(data.path());
  ASSERT_TRUE(cape);
  EXPECT_EQ(cape->image, data / "skins" / "cape-ee.png");
  EXPECT_FALSE(cape->frame_ms);
  fs::remove(data / "skins" / "cape-ee.png");
  fs::create_directory(data / "skins" / "cape-ee.png");  // a folder is not an image
  EXPECT_FALSE(active_cape_file(data.path()));
}

TEST(SkinLibraryPaths, HexIdsOnly) {
  test::TempDir data;
  EXPECT_EQ(skin_file_path(data.path(), "AbC09f"), data / "skins" / "skin-AbC09f.png");
  EXPECT_EQ(skin_file_path(data.path(), ""), data / "skins" / "skin-.png");
  for (const std::string& bad : std::vector<std::string>{"../a", "a.b", "a/b", "g", "ab\\cd", std::string("ab\0", 3)}) {
    EXPECT_EQ(test::error_of([&] { skin_file_path(data.path(), bad); }), "bad skin id") << bad;
    EXPECT_EQ(test::error_of([&] { cape_file_path(data.path(), bad); }), "bad cape id") << bad;
  }
}

TEST(SkinLibrarySkins, HeaderAndSizeChecks) {
  struct Case {
    std::string bytes;
    std::string error;  // empty: taken
  };
  const std::string jpeg = "\xff\xd8\xff\xe0" + std::string(40, '\0');
  std::string not_ihdr = png_header(64, 64);
  not_ihdr.replace(12, 4, "IDAT");
  const std::vector<Case> cases = {
      {png_header(64, 64), ""},
      {png_header(64, 32), ""},
      {png_header(64, 64, std::string(100000, 'x')), ""},  // any byte size
      {png_header(64, 48), "A skin must be 64 by 64 pixels (or the old 64 by 32); this image is 64 by 48."},
      {png_header(128, 128), "A skin must be 64 by 64 pixels (or the old 64 by 32); this image is 128 by 128."},
      {png_header(64, 64, "").substr(0, 23), "A skin must be a PNG image."},
      {jpeg, "A skin must be a PNG image."},
      {not_ihdr, "A skin must be a PNG image."},
  };
  for (const auto& c : cases) {
    test::TempDir data;
    if (c.error.empty()) {
      LibrarySkin s = add_library_skin(data.path(), c.bytes, "n", "slim");
      EXPECT_EQ(s.id, digest::sha1_hex(c.bytes));
      EXPECT_EQ(test::read_file(skin_file_path(data.path(), s.id)), c.bytes);
    } else {
      EXPECT_EQ(test::error_of([&] { add_library_skin(data.path(), c.bytes, "n", "slim"); }), c.error);
      EXPECT_FALSE(fs::exists(data / "skins"));  // nothing written before every test passed
    }
  }
}

TEST(SkinLibrarySkins, NamesAndVariants) {
  test::TempDir data;
  const std::string png = png_header(64, 64);
  struct Case {
    std::string name, variant, stored_name, stored_variant;
  };
  const std::string fifty(50, 'n');
  std::string astral;
  for (int i = 0; i < 40; ++i) astral += "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes each
  const std::vector<Case> cases = {
      {"  word \u3000", "slim", "word", "slim"},
      {fifty, "SLIM", std::string(40, 'n'), "classic"},
      {astral, " slim", astral, "classic"},
      {"x", "anything", "x", "classic"},
  };
  for (const auto& c : cases) {
    LibrarySkin s = add_library_skin(data.path(), png, c.name, c.variant);
    EXPECT_EQ(s.name, c.stored_name);
    EXPECT_EQ(s.variant, c.stored_variant);
    EXPECT_EQ(load_skin_library(data.path()).skins.at(0).name, c.stored_name);
  }
  EXPECT_EQ(astral.size(), 160u);
  // The same image each time: one entry, the last add's.
  const SkinLibrary lib = load_skin_library(data.path());
  ASSERT_EQ(lib.skins.size(), 1u);
  EXPECT_EQ(lib.skins[0].name, "x");
  // A name with nothing left under the labels' rule would be a blank row.
  for (const char* blank : {" \t\n", "", "\u202e\u2066", "\xc2\x85 \xd8\x9c"}) {
    EXPECT_EQ(test::error_of([&] { add_library_skin(data.path(), png, blank, "slim"); }), "Give the skin a name.");
    EXPECT_EQ(test::error_of([&] { add_library_cape(data.path(), png_header(64, 32), blank, std::nullopt); }),
              "Give the cape a name.");
  }
  EXPECT_EQ(load_skin_library(data.path()).skins.at(0).name, "x");
  EXPECT_TRUE(load_skin_library(data.path()).capes.empty());
}

TEST(SkinLibrarySkins, NewestFirstAndReAddMovesToTheFront) {
  test::TempDir data;
  const LibrarySkin a = add_library_skin(data.path(), png_header(64, 64, "a"), "a", "slim");
  const LibrarySkin b = add_library_skin(data.path(), png_header(64, 64, "b"), "b", "slim");
  const LibrarySkin a2 = add_library_skin(data.path(), png_header(64, 64, "a"), "again", "classic");
  const SkinLibrary lib = load_skin_library(data.path());
  ASSERT_EQ(lib.skins.size(), 2u);
  EXPECT_EQ(lib.skins[0].id, a.id);
  EXPECT_EQ(lib.skins[0].name, "again");
  EXPECT_EQ(lib.skins[0].variant, "classic");
  EXPECT_GE(lib.skins[0].added_ms, a.added_ms);
  EXPECT_EQ(a2.added_ms, lib.skins[0].added_ms);
  EXPECT_EQ(lib.skins[1].id, b.id);
}

TEST(SkinLibraryCapes, Geometry) {
  struct Case {
    std::uint32_t w, h;
    bool taken;
  };
  const std::vector<Case> cases = {
      {64, 32, true},    {66, 33, true},     {2048, 1024, true}, {64, 4096, true}, {128, 64, true},
      {2050, 1025, false}, {65, 65, false},  {128, 32, false},   {64, 0, false},   {64, 4128, false},
      {62, 31, false},   {0, 0, false},      {4294967295u, 4294967295u, false},
      {64, 2147483648u, false},  // twice the height needs 33 bits
  };
  for (const auto& c : cases) {
    test::TempDir data;
    const std::string png = png_header(c.w, c.h);
    if (c.taken) {
      EXPECT_NO_THROW(add_library_cape(data.path(), png, "c", std::nullopt)) << c.w << "x" << c.h;
    } else {
      EXPECT_EQ(test::error_of([&] { add_library_cape(data.path(), png, "c", std::nullopt); }),
                kGeometry + std::to_string(c.w) + " by " + std::to_string(c.h) + ".");
    }
  }
  test::TempDir data;
  EXPECT_EQ(test::error_of([&] { add_library_cape(data.path(), "GIF89a", "c", std::nullopt); }),
            "A cape must be a PNG image.");
}

TEST(SkinLibraryCapes, SizeIsCheckedAfterGeometry) {
  test::TempDir data;
  const std::string head = png_header(64, 32, "");
  const std::string exact = head + std::string(kMaxCapeBytes - head.size(), 'x');
  EXPECT_NO_THROW(add_library_cape(data.path(), exact, "c", std::nullopt));
  EXPECT_EQ(test::error_of([&] { add_library_cape(data.path(), exact + "x", "c", std::nullopt); }),
            "That cape is larger than 8 MB.");
  const std::string wrong = png_header(65, 65, "") + std::string(kMaxCapeBytes, 'x');
  EXPECT_EQ(test::error_of([&] { add_library_cape(data.path(), wrong, "c", std::nullopt); }),
            kGeometry + "65 by 65.");
}

TEST(SkinLibraryCapes, FrameTime) {
  struct Case {
    std::uint32_t w, h;
    std::optional<std::uint32_t> given, stored;
  };
  const std::vector<Case> cases = {
      {64, 32, 500, std::nullopt}, {64, 32, std::nullopt, std::nullopt},
      {64, 64, std::nullopt, 100}, {64, 64, 5, 20},
      {64, 64, 5000, 1000},        {64, 64, 20, 20},
      {64, 64, 1000, 1000},        {64, 64, 0, 20},
      {64, 4096, 4294967295u, 1000},
  };
  for (const auto& c : cases) {
    test::TempDir data;
    const LibraryCape cape = add_library_cape(data.path(), png_header(c.w, c.h), "c", c.given);
    EXPECT_EQ(cape.frame_ms, c.stored) << c.w << "x" << c.h;
    EXPECT_EQ(load_skin_library(data.path()).capes.at(0).frame_ms, c.stored);
  }
}

TEST(SkinLibraryFile, GoldenBytesAndWhatReadsAsEmpty) {
  test::TempDir data;
  SkinLibrary lib;
  lib.skins.push_back({"aa", "Skin \"one\"", "slim", 17});
  lib.capes.push_back({"bb", "Cape", 18, 250});
  lib.capes.push_back({"cc", "Still", 19, std::nullopt});
  lib.active_cape = "bb";
  save_skin_library(data.path(), lib);
  EXPECT_EQ(test::read_file(data / "skins" / "library.json"),
            "{\n"
            "  \"skins\": [\n"
            "    {\n"
            "      \"id\": \"aa\",\n"
            "      \"name\": \"Skin \\\"one\\\"\",\n"
            "      \"variant\": \"slim\",\n"
            "      \"added_ms\": 17\n"
            "    }\n"
            "  ],\n"
            "  \"capes\": [\n"
            "    {\n"
            "      \"id\": \"bb\",\n"
            "      \"name\": \"Cape\",\n"
            "      \"added_ms\": 18,\n"
            "      \"frame_ms\": 250\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"cc\",\n"
            "      \"name\": \"Still\",\n"
            "      \"added_ms\": 19,\n"
            "      \"frame_ms\": null\n"
            "    }\n"
            "  ],\n"
            "  \"active_cape\": \"bb\"\n"
            "}");
  save_skin_library(data.path(), {});
  EXPECT_EQ(test::read_file(data / "skins" / "library.json"),
            "{\n  \"skins\": [],\n  \"capes\": [],\n  \"active_cape\": null\n}");

  EXPECT_EQ(library_cape_json({"cc", "Still", 19, std::nullopt}),
            R"({"id":"cc","name":"Still","added_ms":19,"frame_ms":null})");
  EXPECT_EQ(library_skin_json({"aa", "n", "slim", 1}), R"({"id":"aa","name":"n","variant":"slim","added_ms":1})");

  for (std::string bad : {R"({"skins":[{"id":"a","name":"n","added_ms":1}]})", R"({"skins":[]} x)", R"({"skins":5})",
                          R"({"capes":[],"capes":[]})"}) {
    test::write_file(data / "skins" / "library.json", bad);
    const SkinLibrary read = load_skin_library(data.path());
    EXPECT_TRUE(read.skins.empty() && read.capes.empty() && !read.active_cape) << bad;
  }
}

TEST(SkinLibraryFile, UnknownKeysAreDroppedByTheNextChange) {
  test::TempDir data;
  test::write_file(data / "skins" / "library.json",
                   R"({"skins":[{"id":"aa","name":"n","variant":"slim","added_ms":1,"extra":1}],"mine":true})");
  EXPECT_EQ(load_skin_library(data.path()).skins.size(), 1u);
  set_active_library_cape(data.path(), std::nullopt);
  const std::string after = test::read_file(data / "skins" / "library.json");
  EXPECT_EQ(after.find("extra"), std::string::npos);
  EXPECT_EQ(after.find("mine"), std::string::npos);
  EXPECT_NE(after.find("\"aa\""), std::string::npos);
}

TEST(SkinLibraryRemove, SkinsAndCapes) {
  test::TempDir data;
  const LibrarySkin s = add_library_skin(data.path(), png_header(64, 64), "s", "slim");
  const LibraryCape c = add_library_cape(data.path(), png_header(64, 32), "c", std::nullopt);
  set_active_library_cape(data.path(), c.id);

  const std::string before = test::read_file(data / "skins" / "library.json");
  EXPECT_EQ(test::error_of([&] { remove_library_skin(data.path(), "../" + s.id); }), "bad skin id");
  EXPECT_EQ(test::error_of([&] { remove_library_cape(data.path(), c.id + ".png"); }), "bad cape id");
  EXPECT_EQ(test::read_file(data / "skins" / "library.json"), before);

  remove_library_skin(data.path(), s.id);  // the active cape stays
  EXPECT_FALSE(fs::exists(skin_file_path(data.path(), s.id)));
  SkinLibrary lib = load_skin_library(data.path());
  EXPECT_TRUE(lib.skins.empty());
  EXPECT_EQ(lib.active_cape, c.id);

  // Not listed: still deletes a file of that name and writes the index.
  test::write_file(skin_file_path(data.path(), "abcdef"), "stray");
  fs::remove(data / "skins" / "library.json");
  remove_library_skin(data.path(), "abcdef");
  EXPECT_FALSE(fs::exists(skin_file_path(data.path(), "abcdef")));
  EXPECT_TRUE(fs::exists(data / "skins" / "library.json"));

  set_active_library_cape(data.path(), std::nullopt);
  const LibraryCape c2 = add_library_cape(data.path(), png_header(64, 32), "c", std::nullopt);
  set_active_library_cape(data.path(), c2.id);
  remove_library_cape(data.path(), c2.id);
  lib = load_skin_library(data.path());
  EXPECT_TRUE(lib.capes.empty());
  EXPECT_FALSE(lib.active_cape);
  EXPECT_FALSE(fs::exists(cape_file_path(data.path(), c2.id)));
}

TEST(SkinLibraryActive, ChoosingAndClearing) {
  test::TempDir data;
  EXPECT_EQ(test::error_of([&] { set_active_library_cape(data.path(), "ab"); }),
            "That cape is no longer in the library.");
  EXPECT_FALSE(fs::exists(data / "skins" / "library.json"));

  const LibraryCape one = add_library_cape(data.path(), png_header(64, 64, "1"), "one", 40);
  const LibraryCape two = add_library_cape(data.path(), png_header(64, 32, "2"), "two", std::nullopt);
  set_active_library_cape(data.path(), one.id);
  const std::string chosen = test::read_file(data / "skins" / "library.json");
  EXPECT_EQ(test::error_of([&] { set_active_library_cape(data.path(), one.id.substr(1)); }),
            "That cape is no longer in the library.");
  EXPECT_EQ(test::read_file(data / "skins" / "library.json"), chosen);

  auto file = active_cape_file(data.path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->image, cape_file_path(data.path(), one.id));
  EXPECT_EQ(file->frame_ms, 40u);

  // Adding a cape never changes the choice, also when it replaces the chosen one.
  add_library_cape(data.path(), png_header(64, 64, "1"), "one again", 60);
  EXPECT_EQ(load_skin_library(data.path()).active_cape, one.id);
  EXPECT_EQ(active_cape_file(data.path())->frame_ms, 60u);

  set_active_library_cape(data.path(), two.id);
  file = active_cape_file(data.path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->image, cape_file_path(data.path(), two.id));
  EXPECT_FALSE(file->frame_ms);

  set_active_library_cape(data.path(), std::nullopt);
  EXPECT_FALSE(load_skin_library(data.path()).active_cape);
  EXPECT_NE(test::read_file(data / "skins" / "library.json").find("\"active_cape\": null"), std::string::npos);
}

// The page and the in-game link add at the same time: every add survives.
TEST(SkinLibraryConcurrency, OverlappingAddsAllEndUpListed) {
  test::TempDir data;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(20);
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      try {
        if (i % 2 == 0)
          add_library_cape(data.path(), png_header(64, 32, std::to_string(i)), "c", std::nullopt);
        else
          add_library_skin(data.path(), png_header(64, 64, std::to_string(i)), "s", "slim");
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  const SkinLibrary lib = load_skin_library(data.path());
  EXPECT_EQ(lib.capes.size(), 10u);
  EXPECT_EQ(lib.skins.size(), 10u);
}

}  // namespace
}  // namespace tw::skins
