#include "presets/options.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "presets/compare.hpp"
#include "presets/graphics.hpp"
#include "presets/transfer.hpp"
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

// The game reads the last line of a key, and so does the map: a change
// goes there, and the first line stays as it was.
TEST(OptionsFile, SetChangesTheLineTheGameReads) {
  OptionsFile o{{{"guiScale", "2"}, {"fov", "0.5"}, {"guiScale", "3"}}};
  set_option(o, "guiScale", "4");
  set_option(o, "lang", "en_us");
  EXPECT_EQ(o.pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"guiScale", "2"}, {"fov", "0.5"}, {"guiScale", "4"}, {"lang", "en_us"}}));
  auto map = options_map(o);
  EXPECT_EQ(map["guiScale"], "4");
  EXPECT_EQ(map["lang"], "en_us");
}

// A key on two lines (a hand edit, a pack's file, two mods writing it):
// every writer changes the line the game reads, so after the write the map
// holds the value the launcher reports.
TEST(OptionsFile, ARepeatedKeyIsWrittenOnTheLineTheGameReads) {
  using Write = std::function<std::string(const fs::path&)>;  // the shown value the launcher reports
  auto preset = [](std::string name, std::string label) -> Write {
    return [name, label](const fs::path& dir) {
      const ApplyResult r = apply_graphics_preset(dir, name);
      for (const auto& [l, v] : r.applied)
        if (l == label) return v;
      return std::string("(not reported)");
    };
  };
  auto fullscreen = [](std::string mode) -> Write {
    return [mode](const fs::path& dir) {
      set_fullscreen_option(dir, mode, "1.21.4");
      return std::string(mode == "windowed" ? "Off" : "On");
    };
  };
  struct Case {
    std::string name;
    std::string file;
    std::string key;
    Write write;
    std::string raw;  // the value the map holds after the write
  };
  const std::vector<Case> cases = {
      {"preset key", "renderDistance:32\nfov:1\nrenderDistance:16\n", "renderDistance",
       preset("lowend", "Render distance"), "6"},
      {"fullscreen on", "fullscreen:false\nfullscreen:false\n", "fullscreen", fullscreen("fullscreen"), "true"},
      {"fullscreen off", "fullscreen:true\nlang:en_us\nfullscreen:true\n", "fullscreen", fullscreen("windowed"),
       "false"},
      {"ao as words", "ao:true\nao:true\n", "ao", preset("lowend", "Smooth lighting"), "false"},
      {"ao as levels", "ao:2\nao:1\n", "ao", preset("lowend", "Smooth lighting"), "0"},
      {"ao as levels on", "ao:0\nao:0\n", "ao", preset("pretty", "Smooth lighting"), "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir / "options.txt", c.file);
    const std::string reported = c.write(dir.path());
    const OptionsFile after = read_options_file(dir / "options.txt");
    const auto map = options_map(after);
    ASSERT_TRUE(map.contains(c.key));
    EXPECT_EQ(map.at(c.key), c.raw);
    EXPECT_EQ(video_setting_value(c.key, map.at(c.key)), reported);
    // The first line was left as the file had it.
    const std::string first = c.file.substr(0, c.file.find('\n') + 1);
    EXPECT_EQ(test::read_file(dir / "options.txt").substr(0, first.size()), first);
  }

  // The settings copies too.
  test::TempDir dir;
  test::write_file(dir / "theirs" / "options.txt", "renderDistance:12\n");
  test::write_file(dir / "ours" / "options.txt", "renderDistance:2\nrenderDistance:4\n");
  const ApplyResult r = copy_video_settings(dir / "ours", dir / "theirs" / "options.txt", {"renderDistance"});
  EXPECT_EQ(r.applied.front().second, "12 chunks");
  EXPECT_EQ(test::read_file(dir / "ours" / "options.txt"), "renderDistance:2\nrenderDistance:12\n");
  copy_setting_files(dir / "theirs", dir / "ours", {"options"});
  EXPECT_EQ(options_map(read_options_file(dir / "ours" / "options.txt")).at("renderDistance"), "12");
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
  test::TempDir other;
  fs::create_directories(other / "options.txt");  // a folder in its place
  EXPECT_EQ(test::error_of([&] { set_fullscreen_option(other.path(), "windowed", "1.21.4"); })
                .rfind("read ", 0),
            0u);
  EXPECT_TRUE(fs::is_directory(other / "options.txt"));
}

// The game reads options.txt as UTF-8 with a bad byte replaced, so one
// such byte (a server name typed in another encoding, a pack's file) is no
// error: the map holds what the game reads, and a write keeps the bytes of
// every line it did not change.
TEST(OptionsFile, BytesThatAreNotUtf8ReadAsTheGameReadsThem) {
  test::TempDir dir;
  const fs::path p = dir / "options.txt";
  const std::string file = "lastServer:caf\xe9.example\nfov:\xff\xfe\nkey\xc3:1\nkey\xff:2\nfullscreen:true\n";
  test::write_file(p, file);
  const OptionsFile o = read_options_file(p);
  ASSERT_EQ(o.pairs.size(), 5u);
  EXPECT_EQ(o.pairs[0].second, "caf\xe9.example");
  const auto map = options_map(o);
  EXPECT_EQ(map.at("lastServer"), "caf\uFFFD.example");
  EXPECT_EQ(map.at("fov"), "\uFFFD\uFFFD");
  // Two spellings of one key to the game: the last line counts.
  EXPECT_EQ(map.at("key\uFFFD"), "2");
  EXPECT_EQ(map.size(), 4u);

  set_fullscreen_option(dir.path(), "windowed", "1.21.4");
  EXPECT_EQ(test::read_file(p), "lastServer:caf\xe9.example\nfov:\xff\xfe\nkey\xc3:1\nkey\xff:2\nfullscreen:false\n");
  OptionsFile changed = read_options_file(p);
  set_option(changed, "key\uFFFD", "3");
  EXPECT_EQ(changed.pairs[3], (std::pair<std::string, std::string>{"key\xff", "3"}));
  EXPECT_EQ(changed.pairs[2].second, "1");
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
      // The bytes as they were; a stray byte never takes the line end or
      // the colon after it.
      {"not utf-8", "a\xe9:b\xc3\r\nc:\xf0\x9f\n", {{"a\xe9", "b\xc3"}, {"c", "\xf0\x9f"}}, "a\xe9:b\xc3\nc:\xf0\x9f\n"},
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
      {64u << 20, " is larger than 4 MiB, more than any game writes; the launcher leaves it alone."},
      {kMaxOptionsBytes, " holds more than 262144 settings, more than any game writes; the launcher leaves it alone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    test::TempDir dir;
    const fs::path p = dir / "options.txt";
    std::string empty_settings;
    for (std::size_t i = 0; i < c.bytes / 2; ++i) empty_settings += ":\n";
    test::write_file(p, empty_settings);
    const std::string want = p.string() + c.error;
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
            (dir / "options.txt").string() +
                " holds more than 262144 settings, more than any game writes; the launcher leaves it alone.");
}

// set_options changes the last line of a key and appends the others, as
// set_option of each change would.
TEST(OptionsFile, SetOptionsIsSetOptionOfEachChange) {
  OptionsFile twice{{{"guiScale", "2"}, {"fov", "1"}, {"guiScale", "3"}}};
  set_options(twice, {{"guiScale", "4"}, {"lang", "en_us"}, {"lang", "de_de"}});
  EXPECT_EQ(twice.pairs, (std::vector<std::pair<std::string, std::string>>{
                             {"guiScale", "2"}, {"fov", "1"}, {"guiScale", "4"}, {"lang", "de_de"}}));
  OptionsFile one = OptionsFile{{{"guiScale", "2"}, {"fov", "1"}, {"guiScale", "3"}}};
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{{"guiScale", "4"}, {"lang", "en_us"}, {"lang", "de_de"}})
    set_option(one, k, v);
  EXPECT_EQ(one, twice);
}

// Older games store smooth lighting as a level, 0 off and 1 or 2 on, and
// the cloud mode bare (true, false, fast); from 1.19 on, smooth lighting is
// true or false and the cloud mode quoted. A copy writes the form the
// target's own line has, else the one its game version writes.
TEST(OptionsFile, SmoothLightingIsWrittenInTheTargetsForm) {
  struct Case {
    std::string target_ao;  // "" for a target without the line
    std::string value;
    std::string written;
    std::string minecraft = "";  // the target's game version
  };
  const std::vector<Case> cases = {
      {"true", "2", "true"},  {"true", "1", "true"},   {"false", "0", "false"}, {"true", "true", "true"},
      {"0", "true", "2"},     {"2", "false", "0"},     {"1", "2", "2"},         {"", "2", "2"},
      {"", "true", "true"},   {"true", "odd", "odd"},   {"1", "odd", "odd"},
      // No line of its own: the target's game version decides.
      {"", "2", "true", "1.21.1"}, {"", "0", "false", "26.1"}, {"", "true", "2", "1.12.2"},
      {"", "false", "0", "1.18.2"}, {"", "true", "2", "1.17-pre1"}, {"", "2", "true", "1.19"},
      {"", "2", "2", "1.2.5"}, {"", "2", "2", "24w14a"}, {"", "true", "true", "b1.7.3"},
      {"", "2", "true", "26.1.2"}, {"", "2", "2", "1.x"}, {"", "2", "2", "0.30"},
      // The file's own line counts over its version.
      {"true", "2", "true", "1.12.2"}, {"2", "true", "2", "1.21.1"},
  };
  for (const auto& c : cases) {
    OptionsFile target;
    if (!c.target_ao.empty()) target.pairs.emplace_back("ao", c.target_ao);
    EXPECT_EQ(OptionForms(target, c.minecraft).of("ao", c.value), c.written)
        << c.target_ao << " " << c.value << " " << c.minecraft;
  }
  EXPECT_EQ(OptionForms(OptionsFile{{{"ao", "true"}}}).of("entityShadows", "2"), "2");
  // The last "ao" line is the one the game reads.
  EXPECT_EQ(OptionForms(OptionsFile{{{"ao", "true"}, {"ao", "2"}}}).of("ao", "false"), "0");

  struct Clouds {
    std::string target;  // the target's renderClouds line, "" for none
    std::string minecraft;
    std::string value;
    std::string written;
  };
  const std::vector<Clouds> clouds = {
      {"true", "", "\"fast\"", "fast"},         {"\"true\"", "", "false", "\"false\""},
      {"fast", "1.21.1", "\"true\"", "true"},   {"\"fast\"", "1.12.2", "true", "\"true\""},
      {"", "1.12.2", "\"false\"", "false"},     {"", "1.15", "\"fast\"", "fast"},
      {"", "1.17.1", "\"true\"", "true"},       {"", "1.18.2", "\"true\"", "true"},
      {"", "1.19", "fast", "\"fast\""},         {"", "1.21.1", "false", "\"false\""},
      {"", "", "\"fast\"", "\"fast\""},       {"", "", "fast", "fast"},
      {"", "1.12.2", "\"odd\"", "\"odd\""},   {"", "1.21.1", "odd", "odd"},
      {"", "1.12.2", "fast", "fast"},           {"", "1.21.1", "\"true\"", "\"true\""},
  };
  for (const auto& c : clouds) {
    OptionsFile target;
    if (!c.target.empty()) target.pairs.emplace_back("renderClouds", c.target);
    EXPECT_EQ(OptionForms(target, c.minecraft).of("renderClouds", c.value), c.written)
        << c.target << " " << c.minecraft << " " << c.value;
  }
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
