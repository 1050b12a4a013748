/*
 * Checks how two options.txt files are compared, how one is summed up by label, and how chosen
 * video settings are copied from one into the other. The comparison and copy tests put an "ours"
 * and a "theirs" tree under a temporary directory, run the function, then check the returned rows,
 * notes or report and, after a copy, the exact bytes on disk. A comparison takes two file paths,
 * while a copy takes our folder and the path of the other file.
 */
#include "presets/compare.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "presets/options.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::presets {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The closing note, expected after any notes about game age or launcher. It is compared in full,
// so a change of wording has to be made here too.
constexpr std::string_view kLastNote =
    "Mods, shaders, resource packs, window size and the PC's background load also change FPS. Compare with the same "
    "mods and the same window size.";

// Row order comes from neither file: ours starts clouds, fov, ao and theirs starts ao, clouds,
// maxFps, yet the rows run clouds, ao, maxFps, fov. Status depends on the raw text, so "fast" with
// quotes and without are both shown as Fast but count as different. The lang lines differ too and
// give no row.
TEST(SettingsComparison, RowsCompareRawValuesInTableOrder) {
  test::TempDir dir;
  test::write_file(dir / "ours" / "options.txt", "renderClouds:\"fast\"\nfov:1\nao:true\nlang:en_us\n");
  test::write_file(dir / "theirs" / "options.txt", "ao:true\nrenderClouds:fast\nmaxFps:260\nlang:de_de\n");
  const auto c = compare_options_files(dir / "ours" / "options.txt", dir / "theirs" / "options.txt", "Prism");
  ASSERT_EQ(c.rows.size(), 4u);
  EXPECT_EQ(c.rows[0], (ComparisonRow{"renderClouds", "Clouds", "Fast", "Fast", "different"}));
  EXPECT_EQ(c.rows[1], (ComparisonRow{"ao", "Smooth lighting", "On", "On", "same"}));
  EXPECT_EQ(c.rows[2], (ComparisonRow{"maxFps", "Max framerate", std::nullopt, "Unlimited", "missing-ours"}));
  EXPECT_EQ(c.rows[3], (ComparisonRow{"fov", "FOV (raw value)", "1", std::nullopt, "missing-theirs"}));
  EXPECT_EQ(c.notes, (std::vector<std::string>{std::string(kLastNote)}));
  // An absent side is written as an explicit null, so the member is still there for a reader of
  // the JSON.
  EXPECT_EQ(record::write_json(c.rows[2]),
            R"({"key":"maxFps","label":"Max framerate","ours":null,"theirs":"Unlimited","status":"missing-ours"})");
}

// A graphicsMode line with no graphicsPreset line brings the note about an older game, and the
// launcher's name adds its own note after it. Neither graphicsMode nor lang yields a row.
TEST(SettingsComparison, NotesFollowTheOtherFileAndTheLauncher) {
  test::TempDir dir;
  test::write_file(dir / "theirs" / "options.txt", "graphicsMode:1\nlang:en_us\n");
  const fs::path ours = dir / "missing" / "options.txt";  // counts as empty
  const auto lunar = compare_options_files(ours, dir / "theirs" / "options.txt", "Lunar");
  EXPECT_TRUE(lunar.rows.empty());
  ASSERT_EQ(lunar.notes.size(), 3u);
  EXPECT_EQ(lunar.notes[0].rfind("Their options come from an older Minecraft", 0), 0u);
  EXPECT_EQ(lunar.notes[1].rfind("Lunar keeps some settings in its own files", 0), 0u);
  EXPECT_EQ(lunar.notes[2], kLastNote);
  // Launcher names match by exact case: "lunar" loses the launcher note, leaving two of the three.
  EXPECT_EQ(compare_options_files(ours, dir / "theirs" / "options.txt", "lunar").notes.size(), 2u);
  EXPECT_EQ(compare_options_files(ours, dir / "theirs" / "options.txt", "Feather").notes[1],
            "Feather keeps its own mod settings in its own files; only options.txt is compared.");

  // With a graphicsPreset line present the older-game note goes away even though graphicsMode is
  // still there, and an empty launcher name adds nothing, so one note remains.
  test::write_file(dir / "theirs" / "options.txt", "graphicsMode:1\ngraphicsPreset:\"custom\"\n");
  EXPECT_EQ(compare_options_files(ours, dir / "theirs" / "options.txt", "").notes.size(), 1u);

  fs::create_directories(dir / "bad" / "options.txt");  // a folder in its place
  // A missing file counts as empty, but a path that exists and can't be read is an error that
  // begins with "read " and that path.
  const std::string err = test::error_of([&] { compare_options_files(ours, dir / "bad" / "options.txt", ""); });
  EXPECT_EQ(err.rfind("read " + (dir / "bad" / "options.txt").string(), 0), 0u) << err;
}

// The name must match in case, and the path must lead to a file that isn't a folder. A wrong name,
// a folder and a missing file share one message, so the text doesn't tell which rule failed.
TEST(SettingsComparison, OnlyAnExistingFileNamedOptionsTxtIsTaken) {
  test::TempDir dir;
  test::write_file(dir / "a" / "options.txt", "fov:1\n");
  test::write_file(dir / "a" / "Options.txt", "fov:1\n");
  fs::create_directories(dir / "b" / "options.txt");
  EXPECT_EQ(check_options_path(dir / "a" / "options.txt"), dir / "a" / "options.txt");
  for (const fs::path& p : {dir / "a" / "Options.txt", dir / "b" / "options.txt", dir / "c" / "options.txt",
                            dir / "a"})
    EXPECT_EQ(test::error_of([&] { check_options_path(p); }), "Pick an options.txt file.") << p;
}

// A folder without options.txt gives an empty map rather than an error. The keys are labels, so
// std::map sorts by those and not by file order, and lang is left out.
TEST(SettingsSummary, LabelsInByteOrder) {
  test::TempDir dir;
  EXPECT_TRUE(options_summary(dir.path()).empty());
  test::write_file(dir / "options.txt", "renderDistance:12\nmaxFps:120\nlang:en_us\nao:false\n");
  EXPECT_EQ(options_summary(dir.path()), (std::map<std::string, std::string>{
                                             {"Max framerate", "120 FPS"},
                                             {"Render distance", "12 chunks"},
                                             {"Smooth lighting", "Off"}}));
}

TEST(VideoSettingsCopy, CopiesChosenKeysInPlace) {
  test::TempDir dir;
  test::write_file(dir / "theirs" / "options.txt", "renderDistance:16\nrenderClouds:\"fast\"\nmaxFps:260\n");
  test::write_file(dir / "ours" / "options.txt", "junk line\r\nfov:1\nrenderDistance:8\nao:true\n");
  // The report follows the order of the requested keys, with maxFps first. A key the other file
  // lacks is reported as skipped and our own line for it stays.
  const ApplyResult r = copy_video_settings(dir / "ours", dir / "theirs" / "options.txt",
                                            {"maxFps", "renderDistance", "ao"});
  EXPECT_EQ(r.preset, "copied");
  EXPECT_EQ(r.applied, (Pairs{{"Max framerate", "Unlimited"}, {"Render distance", "16 chunks"}}));
  EXPECT_EQ(r.skipped, (Pairs{{"Smooth lighting", "Not in the other options file"}}));
  // renderDistance changes where it stood and maxFps, which we lacked, goes to the end. The line
  // without a colon is dropped on rewriting, and renderClouds isn't copied because it wasn't asked
  // for.
  EXPECT_EQ(test::read_file(dir / "ours" / "options.txt"), "fov:1\nrenderDistance:16\nao:true\nmaxFps:260\n");
}

// An older game's smooth lighting level (0 off, 1 and 2 on) shows as On or
// Off, and a copy writes it in the form the instance's own file stores.
TEST(VideoSettingsCopy, SmoothLightingTakesTheInstancesForm) {
  struct Case {
    std::string theirs, ours, written, shown;
    std::string minecraft = "";    // the instance's game version
    std::string key = "ao";
  };
  // Our own line decides the form first, and the game version counts only when there is none: the
  // last case stays quoted despite 1.15. Between two numeric files the level is kept, so 1 over 2
  // writes 1, while true becomes 2.
  const std::vector<Case> cases = {
      {"ao:2\n", "version:3955\nao:false\n", "version:3955\nao:true\n", "On"},
      {"ao:1\n", "ao:true\n", "ao:true\n", "On"},
      {"ao:0\n", "ao:true\n", "ao:false\n", "Off"},
      {"ao:true\n", "ao:0\n", "ao:2\n", "On"},
      {"ao:false\n", "ao:2\n", "ao:0\n", "Off"},
      {"ao:1\n", "ao:2\n", "ao:1\n", "On"},
      // No line of its own: the form the instance's game version writes.
      {"ao:2\n", "", "ao:true\n", "On", "1.21.1"},
      {"ao:true\n", "fov:1\n", "fov:1\nao:2\n", "On", "1.16.5"},
      // Clouds: bare in the files of older games, quoted from 1.19 on.
      {"renderClouds:\"fast\"\n", "version:2730\nrenderClouds:true\n", "version:2730\nrenderClouds:fast\n", "Fast",
       "", "renderClouds"},
      {"renderClouds:\"true\"\n", "", "renderClouds:true\n", "Fancy", "1.12.2", "renderClouds"},
      {"renderClouds:fast\n", "", "renderClouds:\"fast\"\n", "Fast", "1.21.1", "renderClouds"},
      {"renderClouds:false\n", "renderClouds:\"true\"\n", "renderClouds:\"false\"\n", "Off", "1.15",
       "renderClouds"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "theirs" / "options.txt", c.theirs);
    fs::create_directories(dir / "ours");
    // An empty "ours" means no options.txt at all, so the copy has to create one.
    if (!c.ours.empty()) test::write_file(dir / "ours" / "options.txt", c.ours);
    // The key under test comes first even where ours adds a fov line, since ao precedes fov in the
    // table.
    EXPECT_EQ(compare_options_files(dir / "ours" / "options.txt", dir / "theirs" / "options.txt", "").rows[0].theirs,
              c.shown)
        << c.theirs;
    const ApplyResult r = copy_video_settings(dir / "ours", dir / "theirs" / "options.txt", {c.key}, c.minecraft);
    EXPECT_EQ(r.applied, (Pairs{{video_setting_label(c.key), c.shown}})) << c.theirs;
    EXPECT_EQ(test::read_file(dir / "ours" / "options.txt"), c.written) << c.theirs << " into " << c.ours;
  }
}

// Keys are checked before anything is written: renderDistance is valid and listed first, yet the
// file keeps even its junk line and carriage return.
TEST(VideoSettingsCopy, AKeyOutsideTheTableWritesNothing) {
  test::TempDir dir;
  test::write_file(dir / "theirs" / "options.txt", "renderDistance:16\nlang:de_de\n");
  const std::string before = "junk\r\nrenderDistance:8\n";
  test::write_file(dir / "ours" / "options.txt", before);
  EXPECT_EQ(test::error_of([&] {
              copy_video_settings(dir / "ours", dir / "theirs" / "options.txt", {"renderDistance", "lang"});
            }),
            "lang is not a video setting the launcher copies");
  EXPECT_EQ(test::read_file(dir / "ours" / "options.txt"), before);

  // An empty list still rewrites the file in its normal form.
  const ApplyResult r = copy_video_settings(dir / "ours", dir / "theirs" / "options.txt", {});
  EXPECT_TRUE(r.applied.empty() && r.skipped.empty());
  EXPECT_EQ(test::read_file(dir / "ours" / "options.txt"), "renderDistance:8\n");

  // An instance file that cannot be read fails the copy and stays.
  fs::remove(dir / "ours" / "options.txt");
  fs::create_directories(dir / "ours" / "options.txt");
  // The other file has no fov line, so nothing would be copied, but our file is still read and its
  // failure reported.
  EXPECT_EQ(test::error_of([&] { copy_video_settings(dir / "ours", dir / "theirs" / "options.txt", {"fov"}); })
                .rfind("read ", 0),
            0u);
  EXPECT_TRUE(fs::is_directory(dir / "ours" / "options.txt"));
}

}  // namespace
}  // namespace tw::presets
