/*
 * Checks that applying a named graphics preset edits an instance's options.txt, and its Sodium
 * settings when that mod is present, and that the preset can be recognised again from the file.
 * apply_graphics_preset merges the preset's pairs into the existing lines and returns what it
 * applied and skipped; detect_graphics_preset then reads the folder back. Many tests run the two
 * in that order, so both must agree on the values and on their older and newer spellings. Failure
 * cases also check that whatever stood at the path is still there.
 */
#include "presets/graphics.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "presets/options.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/memory_room.hpp"

namespace tw::presets {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The whole file expected from lowend in an empty folder: the graphicsPreset line, then 13
// settings in table order. With no existing line and no game version to go by, clouds are quoted
// and ao is true or false.
constexpr std::string_view kLowendFile =
    "graphicsPreset:\"custom\"\nrenderDistance:6\nsimulationDistance:5\nparticles:2\nrenderClouds:\"false\"\n"
    "entityShadows:false\nbiomeBlendRadius:0\nmipmapLevels:0\ncutoutLeaves:false\nimprovedTransparency:false\n"
    "weatherRadius:5\nao:false\nvignette:false\nentityDistanceScaling:0.5\n";

// The graphicsPreset line is written but not reported, so 14 lines on disk give 13 applied
// entries. Labels and shown values differ from the raw ones, as with particles:2, which is
// reported as Minimal.
TEST(GraphicsPresets, LowendOnAnEmptyFolderWritesItsLinesAndReportsThem) {
  test::TempDir dir;
  const ApplyResult r = apply_graphics_preset(dir.path(), "lowend");
  EXPECT_EQ(test::read_file(dir / "options.txt"), kLowendFile);
  EXPECT_EQ(r.preset, "lowend");
  EXPECT_EQ(r.applied, (Pairs{{"Render distance", "6 chunks"},
                              {"Simulation distance", "5 chunks"},
                              {"Particles", "Minimal"},
                              {"Clouds", "Off"},
                              {"Entity shadows", "Off"},
                              {"Biome blend", "0"},
                              {"Mipmap levels", "0"},
                              {"See-through leaves", "Off"},
                              {"Improved transparency", "Off"},
                              {"Weather radius", "5"},
                              {"Smooth lighting", "Off"},
                              {"Vignette", "Off"},
                              {"Entity distance", "0.5"}}));
  // Frame rate and VSync are reported as skipped although the preset holds no line for them, and
  // this entry comes before the Sodium one.
  EXPECT_EQ(r.skipped, (Pairs{{"Max framerate and VSync", "Kept as you set them"},
                              {"Sodium options", "Sodium is not installed in this instance"}}));
  // Without the mod not even an empty config folder is left behind.
  EXPECT_FALSE(fs::exists(dir / "config"));
  EXPECT_EQ(detect_graphics_preset(dir.path()), "lowend");
}

// Pins the shape of the table, since other tests index into the report by position. Preset names
// match by exact case, and an unknown one gives an empty optional instead of an error.
TEST(GraphicsPresets, TheTableHasEachPresetsKeysInOrder) {
  struct Case {
    std::string name;
    std::size_t keys;  // besides graphicsPreset
    std::string clouds;
  };
  for (const Case& c : std::vector<Case>{{"lowend", 13, "\"false\""},
                                         {"competitive", 12, "\"false\""},
                                         {"balanced", 12, "\"fast\""},
                                         {"pretty", 13, "\"true\""}}) {
    const auto pairs = preset_options(c.name);
    // Stops the test here on an empty optional, as the lines below dereference it.
    ASSERT_TRUE(pairs) << c.name;
    // The extra one is the leading graphicsPreset pair, so lowend's 13 keys make 14 pairs and
    // renderClouds sits at index 4.
    EXPECT_EQ(pairs->size(), c.keys + 1) << c.name;
    EXPECT_EQ(pairs->front(), (OptionPair{"graphicsPreset", "\"custom\""}));
    EXPECT_EQ((*pairs)[4], (OptionPair{"renderClouds", c.clouds})) << c.name;
  }
  EXPECT_EQ((*preset_options("pretty"))[5], (OptionPair{"cloudRange", "192"}));
  EXPECT_FALSE(preset_options("Lowend"));
  EXPECT_FALSE(preset_options("ultra"));
}

// renderDistance changes from 32 to 20 on its own line, lang and maxFps keep their place and
// value, and the missing keys follow at the end in table order.
TEST(GraphicsPresets, ChangesLinesInPlaceAndAppendsTheMissingOnes) {
  test::TempDir dir;
  test::write_file(dir / "options.txt", "lang:en_us\nrenderDistance:32\nmaxFps:260\n");
  const ApplyResult r = apply_graphics_preset(dir.path(), "pretty");
  const std::string text = test::read_file(dir / "options.txt");
  EXPECT_EQ(text.rfind("lang:en_us\nrenderDistance:20\nmaxFps:260\ngraphicsPreset:\"custom\"\nsimulationDistance:12\n", 0),
            0u)
      << text;
  // Positions here are one lower than in preset_options because graphicsPreset is not reported:
  // clouds are pair 4 but entry 3.
  EXPECT_EQ(r.applied[2], (std::pair<std::string, std::string>{"Particles", "All"}));
  EXPECT_EQ(r.applied[3], (std::pair<std::string, std::string>{"Clouds", "Fancy"}));
  EXPECT_EQ(r.applied[4], (std::pair<std::string, std::string>{"Cloud distance", "192 chunks"}));
  EXPECT_EQ(detect_graphics_preset(dir.path()), "pretty");

  EXPECT_EQ(apply_graphics_preset(dir.path(), "balanced").applied[3],
            (std::pair<std::string, std::string>{"Clouds", "Fast"}));
  // Balanced sets no cloud distance: pretty's stays, and balanced still matches.
  EXPECT_NE(test::read_file(dir / "options.txt").find("cloudRange:192\n"), std::string::npos);
  EXPECT_EQ(detect_graphics_preset(dir.path()), "balanced");
}

// An existing line sets the spelling, and the game version is the fallback. In the numeric form a
// preset writes 0 for off and 2 for on, so ao:1 under balanced becomes ao:2, unlike a copy between
// files, which can keep 1. Detection has to accept each of these spellings, or the last check in
// the loop fails.
TEST(GraphicsPresets, SmoothLightingTakesTheFormOfTheFilesOwnLine) {
  struct Case {
    std::string file;
    std::string preset;
    std::string written;
    std::string shown;
    std::string minecraft = "";  // the instance's game version
    std::string clouds = "";     // the renderClouds line written, when checked
  };
  for (const Case& c : std::vector<Case>{{"ao:2\n", "lowend", "ao:0", "Off"},
                                         {"ao:0\n", "pretty", "ao:2", "On"},
                                         {"ao:1\n", "balanced", "ao:2", "On"},
                                         {"ao:0\n", "competitive", "ao:0", "Off"},
                                         {"ao:true\n", "lowend", "ao:false", "Off"},
                                         {"ao:false\n", "pretty", "ao:true", "On"},
                                         {"lang:en_us\n", "pretty", "ao:true", "On"},
                                         {"lang:en_us\n", "lowend", "ao:false", "Off"},
                                         // Older games read clouds bare and ignore a quoted value.
                                         {"version:1343\nao:2\nrenderClouds:true\n", "lowend", "ao:0", "Off", "",
                                          "renderClouds:false"},
                                         {"version:2730\nrenderClouds:fast\n", "pretty", "ao:true", "On", "",
                                          "renderClouds:true"},
                                         {"lang:en_us\n", "balanced", "ao:2", "On", "1.12.2", "renderClouds:fast"},
                                         {"lang:en_us\n", "pretty", "ao:2", "On", "1.17.1", "renderClouds:true"},
                                         {"lang:en_us\n", "pretty", "ao:true", "On", "1.21.1",
                                          "renderClouds:\"true\""},
                                         {"renderClouds:\"fast\"\n", "lowend", "ao:false", "Off", "",
                                          "renderClouds:\"false\""}}) {
    SCOPED_TRACE(c.file + c.preset + c.minecraft);
    test::TempDir dir;
    test::write_file(dir / "options.txt", c.file);
    const ApplyResult r = apply_graphics_preset(dir.path(), c.preset, c.minecraft);
    if (!c.clouds.empty()) {
      // The newline put in front lets the first line of the file match as a whole line too, so a
      // bare value can't be mistaken for part of a longer one.
      EXPECT_NE(("\n" + test::read_file(dir / "options.txt")).find("\n" + c.clouds + "\n"), std::string::npos)
          << test::read_file(dir / "options.txt");
    }
    const std::string text = test::read_file(dir / "options.txt");
    EXPECT_NE(text.find(c.written + "\n"), std::string::npos) << c.file << c.preset << "\n" << text;
    // The search starts one character into the written line, past the newline before it, so a hit
    // means a second ao line further down. For "lang:en_us\nao:true" the line starts at 11 and the
    // search at 12.
    EXPECT_EQ(text.find("\nao:", text.find(c.written) + 1), std::string::npos) << text;  // one line
    const auto shown = std::find_if(r.applied.begin(), r.applied.end(),
                                    [](const auto& p) { return p.first == "Smooth lighting"; });
    // Must stop the test when the entry is absent, because the next check dereferences the
    // iterator.
    ASSERT_NE(shown, r.applied.end());
    EXPECT_EQ(shown->second, c.shown) << c.file << c.preset;
    // The file still reads as the preset it was given.
    EXPECT_EQ(detect_graphics_preset(dir.path()), c.preset) << c.file;
  }
}

// The preset name is checked before the file is touched, so a bad name doesn't create options.txt.
// A missing file is fine and gets created, but one that can't be read stops the preset.
TEST(GraphicsPresets, UnknownNameOrUnreadableFileWritesNothing) {
  test::TempDir dir;
  EXPECT_EQ(test::error_of([&] { apply_graphics_preset(dir.path(), "ultra"); }), "unknown preset ultra");
  EXPECT_FALSE(fs::exists(dir / "options.txt"));

  fs::create_directories(dir / "options.txt");  // a folder in its place
  const std::string err = test::error_of([&] { apply_graphics_preset(dir.path(), "lowend"); });
  EXPECT_EQ(err.rfind("read " + (dir / "options.txt").string() + ": ", 0), 0u) << err;
  EXPECT_TRUE(fs::is_directory(dir / "options.txt"));
}

// The jar is found whatever the case of its name. In the settings file an unrelated member such as
// z survives, while "performance":5 is no object and is replaced by a group. Members come out
// sorted, indented by two spaces and with no newline at the end.
TEST(GraphicsPresets, SodiumFileKeepsOtherMembersSortedAndSetsTheGroups) {
  test::TempDir dir;
  test::write_file(dir / "mods" / "SODIUM-FABRIC-0.6.0.JAR", "jar");
  test::write_file(dir / "config" / "sodium-options.json", R"({"z":1,"performance":5})");
  const ApplyResult r = apply_graphics_preset(dir.path(), "lowend");
  EXPECT_EQ(test::read_file(dir / "config" / "sodium-options.json"),
            "{\n"
            "  \"performance\": {\n"
            "    \"animate_only_visible_textures\": true,\n"
            "    \"use_block_face_culling\": true,\n"
            "    \"use_entity_culling\": true,\n"
            "    \"use_fog_occlusion\": true\n"
            "  },\n"
            "  \"quality\": {\n"
            "    \"improved_fluid_shaping\": false\n"
            "  },\n"
            "  \"z\": 1\n"
            "}");
  // 13 entries from options.txt come first, then five for Sodium: four under performance and one
  // under quality.
  ASSERT_EQ(r.applied.size(), 13u + 5u);
  // The Sodium entries have an order of their own: entity culling is reported first, although the
  // sorted file begins with animate_only_visible_textures.
  EXPECT_EQ(r.applied[13], (std::pair<std::string, std::string>{"Sodium: use entity culling", "On"}));
  EXPECT_EQ(r.applied[17], (std::pair<std::string, std::string>{"Sodium: improved fluid shaping", "Off"}));
  EXPECT_EQ(r.skipped, (Pairs{{"Max framerate and VSync", "Kept as you set them"}}));
  EXPECT_EQ(detect_graphics_preset(dir.path()), "lowend");

  // Pretty turns fluid shaping on and keeps members already inside a group.
  test::write_file(dir / "config" / "sodium-options.json", R"({"quality":{"weather_quality":"FAST"}})");
  // The group is merged and not replaced: weather_quality stays beside the new
  // improved_fluid_shaping.
  apply_graphics_preset(dir.path(), "pretty");
  EXPECT_NE(test::read_file(dir / "config" / "sodium-options.json")
                .find("\"quality\": {\n    \"improved_fluid_shaping\": true,\n    \"weather_quality\": \"FAST\"\n  }"),
            std::string::npos);
}

// A pack's sodium-options.json of empty objects (tens of kilobytes once
// zipped) is neither taken in nor written back: beyond 1 MiB, or beyond
// 100,000 values, it is left as it is with a note, in little more memory
// than the bound. So is one nested deeper than Sodium ever writes, inside
// both: its pretty form indents every level, some 100 MB for this one of
// 200 KB. The preset's own lines are still written.
TEST(GraphicsPresets, ASodiumFileOfMillionsOfEmptyObjectsIsLeftAsItIs) {
  // Builds one array of the given number of empty objects, at three bytes for each after the
  // first. 300,000 of them take about 900 KB, which is under 1 MiB, so that file is turned down
  // for its count of values alone.
  auto objects_file = [](std::size_t objects) {
    std::string text = "{\"a\":[{}";
    for (std::size_t i = 1; i < objects; ++i) text += ",{}";
    return text + "]}";
  };
  // Stays inside both other bounds so that only the depth can rule it out: 99,000 numbers, 500
  // arrays and two objects make 99,502 values in about 199 KB.
  std::string deep = "{\"performance\":{\"a\":" + std::string(500, '[') + "0";
  for (int i = 1; i < 99'000; ++i) deep += ",0";
  deep += std::string(500, ']') + "}}";
  // The first size is 20 << 20, nearly 21 million objects or about 60 MiB of text.
  for (const std::string& empty_objects : {objects_file(std::size_t{20} << 20), objects_file(300'000), deep}) {
    SCOPED_TRACE(empty_objects.size());
    test::TempDir dir;
    test::write_file(dir / "mods" / "sodium-fabric-0.6.0.jar", "jar");
    const fs::path sodium = dir / "config" / "sodium-options.json";
    test::write_file(sodium, empty_objects);
    // The room is 48 MiB, less than the first file's size, so reading that file whole before
    // checking its length would not fit.
    const long skipped = test::with_memory_room(48u << 20, [&]() -> long {
      const ApplyResult r = apply_graphics_preset(dir.path(), "balanced");
      // The Sodium entry is the last one skipped, after the frame rate entry. The comparison is
      // made inside the callback, which hands back just 1 or 0.
      return r.skipped.back() == std::pair<std::string, std::string>{
                                     "Sodium options", "Its settings file is too large to change; it was left as it is"}
                 ? 1
                 : 0;
    });
    EXPECT_EQ(skipped, 1);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print tens of megabytes, as EXPECT_EQ
    // would.
    EXPECT_TRUE(test::read_file(sodium) == empty_objects);
    EXPECT_EQ(detect_graphics_preset(dir.path()), "balanced");
  }
}

// The file name has to begin with sodium-fabric and end in .jar: a .disabled ending, the neoforge
// build and a prefix such as my- all count as not installed.
TEST(GraphicsPresets, SodiumFoundOnlyAsAnEnabledJar) {
  struct Case {
    std::string file;
    bool found;
  };
  for (const Case& c : std::vector<Case>{{"sodium-fabric-0.5.8+mc1.20.1.jar", true},
                                         {"sodium-fabric-0.5.8.jar.disabled", false},
                                         {"sodium-neoforge-0.6.jar", false},
                                         {"my-sodium-fabric.jar", false}}) {
    test::TempDir dir;
    test::write_file(dir / "mods" / c.file, "jar");
    const ApplyResult r = apply_graphics_preset(dir.path(), "competitive");
    EXPECT_EQ(fs::exists(dir / "config" / "sodium-options.json"), c.found) << c.file;
    // One skipped entry is the frame rate note, and a second says that Sodium is not installed.
    EXPECT_EQ(r.skipped.size(), c.found ? 1u : 2u) << c.file;
  }
}

// Text that doesn't parse and JSON whose top level is an array or null are treated alike: the old
// content is discarded and the groups are written afresh. A failed read is different, because the
// content is unknown and must not be overwritten.
TEST(GraphicsPresets, SodiumFileThatIsNotJsonStartsOverButOneThatCannotBeReadStays) {
  test::TempDir dir;
  test::write_file(dir / "mods" / "sodium-fabric-0.6.0.jar", "jar");
  for (const std::string text : {"not json", "[1,2]", "null"}) {
    test::write_file(dir / "config" / "sodium-options.json", text);
    apply_graphics_preset(dir.path(), "balanced");
    EXPECT_EQ(test::read_file(dir / "config" / "sodium-options.json").rfind("{\n  \"performance\": {", 0), 0u)
        << text;
  }

  // A folder in the file's place cannot be read: an error, and it stays.
  fs::remove(dir / "config" / "sodium-options.json");
  fs::create_directories(dir / "config" / "sodium-options.json");
  const std::string err = test::error_of([&] { apply_graphics_preset(dir.path(), "balanced"); });
  EXPECT_EQ(err.rfind("read " + (dir / "config" / "sodium-options.json").string() + ": ", 0), 0u) << err;
  EXPECT_TRUE(fs::is_directory(dir / "config" / "sodium-options.json"));

  // So does a FIFO, without blocking the reader.
  fs::remove(dir / "config" / "sodium-options.json");
  // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
  // here, so a plain blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "config" / "sodium-options.json").c_str(), 0600), 0);
  EXPECT_EQ(test::error_of([&] { apply_graphics_preset(dir.path(), "balanced"); }).rfind("read ", 0), 0u);
}

// When a key is repeated, detection goes by its last line. Keys outside the preset don't matter.
TEST(GraphicsPresets, DetectionNeedsEveryPairExactly) {
  test::TempDir dir;
  EXPECT_FALSE(detect_graphics_preset(dir.path()));  // no file
  apply_graphics_preset(dir.path(), "competitive");
  EXPECT_EQ(detect_graphics_preset(dir.path()), "competitive");

  // A later line with another value counts; the first line is the one a preset changes.
  const std::string base = test::read_file(dir / "options.txt");
  // The competitive preset sets a render distance of 8, so the added 9 overrides it and nothing
  // matches.
  test::write_file(dir / "options.txt", base + "renderDistance:9\n");
  EXPECT_FALSE(detect_graphics_preset(dir.path()));
  // The graphicsPreset line counts as well: with every other value in place, "fancy" instead of
  // "custom" is enough to lose the match.
  test::write_file(dir / "options.txt", base + "graphicsPreset:\"fancy\"\n");
  EXPECT_FALSE(detect_graphics_preset(dir.path()));
  // Repeating a key with the preset's own value still matches, and so does a maxFps line, which no
  // preset sets.
  test::write_file(dir / "options.txt", base + "renderDistance:8\nmaxFps:60\n");
  EXPECT_EQ(detect_graphics_preset(dir.path()), "competitive");
  // A byte that is not UTF-8 elsewhere is read as the game reads it.
  test::write_file(dir / "options.txt", base + "lastServer:caf\xe9.example\n");
  EXPECT_EQ(detect_graphics_preset(dir.path()), "competitive");
}

}  // namespace
}  // namespace tw::presets
