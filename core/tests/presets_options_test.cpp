#include "presets/options.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "presets/graphics.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/memory_room.hpp"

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

// Each file as read, then as written back.
TEST(OptionsFile, RoundTripTable) {
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"crlf", "no colon\r\nrenderDistance:12\r\n\r\n", {{"renderDistance", "12"}}, "renderDistance:12\n"},
      {"colon-less line", "plain words\nfov:1", {{"fov", "1"}}, "fov:1\n"},
      {"two colons", "a:b:c\n", {{"a", "b:c"}}, "a:b:c\n"},
      {"spaces", " k : v \n", {{" k ", " v "}}, " k : v \n"},
      {"bom", "\xEF\xBB\xBFversion:3955\n", {{"\xEF\xBB\xBFversion", "3955"}}, "\xEF\xBB\xBFversion:3955\n"},
      {"empty key and value", ":x\ny:\n", {{"", "x"}, {"y", ""}}, ":x\ny:\n"},
      {"empty", "", {}, ""},
      // A file cut after its last CR (an editor that saved half of a CRLF, a
      // copy cut short) ends the value where a CRLF file would.
      {"final lone cr", "fov:1\r\nk:v\r", {{"fov", "1"}, {"k", "v"}}, "fov:1\nk:v\n"},
      // A line ends where the game ends one: at LF, CR or CR LF.
      {"cr before crlf", "a:b\r\r\n", {{"a", "b"}}, "a:b\n"},
      {"two final crs", "k:v\r\r", {{"k", "v"}}, "k:v\n"},
      {"inner lone cr", "a:b\rc:d\n", {{"a", "b"}, {"c", "d"}}, "a:b\nc:d\n"},
      {"lf cr", "a:b\n\rc:d", {{"a", "b"}, {"c", "d"}}, "a:b\nc:d\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path p = dir / "options.txt";
    test::write_file(p, c.file);
    const OptionsFile o = read_options_file(p);
    EXPECT_EQ(o.pairs, c.pairs);
    write_options_file(p, o);
    EXPECT_EQ(test::read_file(p), c.written);
    EXPECT_EQ(read_options_file(p).pairs, c.pairs);  // what is written reads back the same
  }
}

// A pack's options.txt of millions of empty settings (a few kilobytes once
// zipped) is refused by its size, or by its count of settings, in little
// more memory than the bound itself: by the preset's detection (which gives
// none), by the launch's window mode (which leaves the file as it is), and
// by any reader. The old reader held some 64 bytes per line.
TEST(OptionsFile, AFileOfMillionsOfEmptySettingsIsRefusedInASmallBudget) {
  struct Case {
    std::size_t bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {64u << 20, "the file is larger than 4 MiB"},
      {kMaxOptionsBytes, "the file holds more than 262144 settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    test::TempDir dir;
    const fs::path p = dir / "options.txt";
    std::string empty_settings;
    for (std::size_t i = 0; i < c.bytes / 2; ++i) empty_settings += ":\n";
    test::write_file(p, empty_settings);
    const std::string want = "read " + p.string() + ": " + c.error;
    const long refused = test::with_memory_room(48u << 20, [&]() -> long {
      if (detect_graphics_preset(dir.path())) return 0;
      if (test::error_of([&] { read_options_file(p); }) != want) return 0;
      return test::error_of([&] { set_fullscreen_option(dir.path(), "fullscreen", "1.21.4"); }) == want ? 1 : 0;
    });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(fs::file_size(p), empty_settings.size());
  }

  // The bound itself still reads.
  test::TempDir dir;
  std::string settings;
  for (std::size_t i = 0; i < kMaxOptionPairs; ++i) settings += "k:\n";
  test::write_file(dir / "options.txt", settings);
  EXPECT_EQ(read_options_file(dir / "options.txt").pairs.size(), kMaxOptionPairs);
  test::write_file(dir / "options.txt", settings + "no colon\n\n" + "k:\n");
  EXPECT_EQ(test::error_of([&] { read_options_file(dir / "options.txt"); }),
            "read " + (dir / "options.txt").string() + ": the file holds more than 262144 settings");
}

// set_options changes the first line of a key and appends the others, as
// set_option of each change would.
TEST(OptionsFile, SetOptionsIsSetOptionOfEachChange) {
  OptionsFile twice{{{"guiScale", "2"}, {"fov", "1"}, {"guiScale", "3"}}};
  set_options(twice, {{"guiScale", "4"}, {"lang", "en_us"}, {"lang", "de_de"}});
  EXPECT_EQ(twice.pairs, (std::vector<std::pair<std::string, std::string>>{
                             {"guiScale", "4"}, {"fov", "1"}, {"guiScale", "3"}, {"lang", "de_de"}}));
}

// Older games store smooth lighting as a level, 0 off and 1 or 2 on; newer
// ones as true or false. A copy writes the form the target's own line has.
TEST(OptionsFile, SmoothLightingIsWrittenInTheTargetsForm) {
  struct Case {
    std::string target_ao;  // "" for a target without the line
    std::string value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"true", "2", "true"},  {"true", "1", "true"},   {"false", "0", "false"}, {"true", "true", "true"},
      {"0", "true", "2"},     {"2", "false", "0"},     {"1", "2", "2"},         {"", "2", "2"},
      {"", "true", "true"},   {"true", "odd", "odd"},   {"1", "odd", "odd"},
  };
  for (const auto& c : cases) {
    OptionsFile target;
    if (!c.target_ao.empty()) target.pairs.emplace_back("ao", c.target_ao);
    EXPECT_EQ(OptionForms(target).of("ao", c.value), c.written) << c.target_ao << " " << c.value;
  }
  EXPECT_EQ(OptionForms(OptionsFile{{{"ao", "true"}}}).of("entityShadows", "2"), "2");
}

TEST(OptionsFile, ReadOrEmptyStartsEmptyOnlyWhenNothingIsThere) {
  test::TempDir dir;
  EXPECT_TRUE(read_options_or_empty(dir / "options.txt").pairs.empty());
  fs::create_directories(dir / "options.txt");
  EXPECT_EQ(test::error_of([&] { read_options_or_empty(dir / "options.txt"); }).rfind("read ", 0), 0u);
  fs::create_directory_symlink(dir / "nowhere", dir / "link.txt");
  EXPECT_EQ(test::error_of([&] { read_options_or_empty(dir / "link.txt"); }).rfind("read ", 0), 0u);
}

TEST(VideoSettings, LabelsAndDisplayForms) {
  EXPECT_EQ(VIDEO_SETTINGS.front().key, "renderDistance");
  EXPECT_EQ(VIDEO_SETTINGS.back().key, "fov");
  struct Case {
    std::string key, raw, shown;
  };
  const std::vector<Case> cases = {
      {"renderClouds", "\"fast\"", "Fast"}, {"renderClouds", "fast", "Fast"},
      {"renderClouds", "\"true\"", "Fancy"}, {"renderClouds", "false", "Off"},
      {"renderClouds", "\"odd\"", "odd"}, {"maxFps", "260", "Unlimited"},
      {"maxFps", "120", "120 FPS"}, {"cloudRange", "128", "128 chunks"},
      {"renderDistance", "\"12\"", "12 chunks"}, {"particles", "0", "All"},
      {"particles", "1", "Decreased"}, {"particles", "2", "Minimal"},
      {"particles", "7", "7"}, {"ao", "true", "On"},
      {"ao", "0", "Off"}, {"ao", "1", "On"},
      {"ao", "2", "On"}, {"ao", "-0", "Off"},
      {"ao", "\"true\"", "On"}, {"ao", "TRUE", "Off"},
      {"ao", "", "Off"}, {"graphicsPreset", "\"custom\"", "custom"},
      {"lang", "\"en_us\"", "en_us"}, {"lang", "\"a\"b\"", "a\"b"},
      {"Fov", "1", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(video_setting_value(c.key, c.raw), c.shown) << c.key << " " << c.raw;
  EXPECT_EQ(video_setting_label("fov"), "FOV (raw value)");
  EXPECT_EQ(video_setting_label("renderClouds"), "Clouds");
  EXPECT_EQ(video_setting_label("lang"), "lang");
  EXPECT_EQ(video_setting_label("FOV"), "FOV");  // keys match case-sensitively
}

TEST(OptionsFile, ListValuesReadOrNameTheKey) {
  EXPECT_EQ(options_txt_error(R"(["vanilla","file/x.zip"])", "resourcePacks"),
            (std::vector<std::string>{"vanilla", "file/x.zip"}));
  EXPECT_TRUE(options_txt_error("[]", "resourcePacks").empty());
  for (const std::string bad : {"vanilla", "[1]", "", "[\"a\""}) {
    const std::string err = test::error_of([&] { options_txt_error(bad, "resourcePacks"); });
    EXPECT_EQ(err.rfind("options.txt: resourcePacks is not a list: ", 0), 0u) << err;
  }
}

}  // namespace
}  // namespace tw::presets
