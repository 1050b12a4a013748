#include "presets/options.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::presets {
namespace {

namespace fs = std::filesystem;

TEST(OptionsFile, ReadKeepsEveryColonLineAndWritesLf) {
  test::TempDir dir;
  const fs::path p = dir / "options.txt";
  test::write_file(p, "no colon here\r\nrenderDistance:12\r\n\r\na:b:c\r\n key : v \nlast:x");
  OptionsFile o = read_options_file(p);
  EXPECT_EQ(o.pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"renderDistance", "12"}, {"a", "b:c"}, {" key ", " v "}, {"last", "x"}}));
  write_options_file(p, o);
  EXPECT_EQ(test::read_file(p), "renderDistance:12\na:b:c\n key : v \nlast:x\n");

  write_options_file(p, OptionsFile{});
  EXPECT_EQ(test::read_file(p), "");
  EXPECT_TRUE(read_options_file(p).pairs.empty());
}

TEST(OptionsFile, SetChangesTheFirstLineAndTheMapSeesTheLast) {
  OptionsFile o{{{"guiScale", "2"}, {"fov", "0.5"}, {"guiScale", "3"}}};
  set_option(o, "guiScale", "4");
  set_option(o, "lang", "en_us");
  EXPECT_EQ(o.pairs.front().second, "4");
  EXPECT_EQ(o.pairs.back(), (std::pair<std::string, std::string>{"lang", "en_us"}));
  auto map = options_map(o);
  EXPECT_EQ(map["guiScale"], "3");
  EXPECT_EQ(map["lang"], "en_us");
}

TEST(OptionsFile, FullscreenKeysFollowTheModeAndTheVersion) {
  struct Case {
    std::string mode;
    std::string version;
    std::string before;  // "" for no file
    std::string after;
  };
  const std::vector<Case> cases = {
      {"borderless", "1.21.4", "", "fullscreen:true\n"},
      {"borderless", "26.1", "", "fullscreen:true\nexclusiveFullscreen:false\n"},
      {"fullscreen", "26.1", "", "fullscreen:true\nexclusiveFullscreen:true\n"},
      {"fullscreen", "1.20.1", "", "fullscreen:true\n"},
      {"windowed", "26.1", "exclusiveFullscreen:true\nfullscreen:true\nfov:1\n",
       "exclusiveFullscreen:true\nfullscreen:false\nfov:1\n"},
      {"odd", "1.21", "fov:1\n", "fov:1\nfullscreen:false\n"},
      // "1" alone is not an old version.
      {"borderless", "1", "", "fullscreen:true\nexclusiveFullscreen:false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.version);
    test::TempDir dir;
    if (!c.before.empty()) test::write_file(dir / "options.txt", c.before);
    set_fullscreen_option(dir.path(), c.mode, c.version);
    EXPECT_EQ(test::read_file(dir / "options.txt"), c.after);
  }
}

TEST(OptionsFile, UnreadableFileIsAnErrorAndStaysAsItWas) {
  test::TempDir dir;
  const fs::path p = dir / "options.txt";
  test::write_file(p, "fov:\xff\xfe\n");
  const std::string err = test::error_of([&] { set_fullscreen_option(dir.path(), "fullscreen", "1.21.4"); });
  EXPECT_EQ(err.rfind("read " + p.string() + ": ", 0), 0u) << err;
  EXPECT_EQ(test::read_file(p), "fov:\xff\xfe\n");

  test::TempDir other;
  fs::create_directories(other / "options.txt");  // a folder in its place
  EXPECT_EQ(test::error_of([&] { set_fullscreen_option(other.path(), "windowed", "1.21.4"); })
                .rfind("read ", 0),
            0u);
  EXPECT_TRUE(fs::is_directory(other / "options.txt"));
}

}  // namespace
}  // namespace tw::presets
