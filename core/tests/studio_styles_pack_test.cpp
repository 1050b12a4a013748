/*
 * Checks how style choices become a resource pack zip, how that zip is put into a game instance,
 * and how options.txt is edited so that the pack is switched on. The fixture lays out a temporary
 * data folder with one fake game jar and an instance folder. Tests then go through install for the
 * whole path, or call build_styles_zip and enable_styles_pack for one half of it. Results are read
 * back from disk, from the pack and from options.txt.
 */
#include "studio/styles_pack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "files/zip_reader.hpp"
#include "instance/meta.hpp"
#include "studio/render.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::studio {
namespace {

namespace fs = std::filesystem;
using test::Rgba;

Source own(std::string look, std::optional<std::string> colour = {}) { return {OwnSource{std::move(look), std::move(colour)}}; }

// Names come back in archive order, so comparing the whole vector checks the order of entries as
// well as their presence. The bytes go through a scratch file because the reader is opened on a
// file.
std::vector<std::string> entry_names(const std::string& zip_bytes, const fs::path& scratch) {
  test::write_file(scratch, zip_bytes);
  files::ZipReader zip(files::RegularFile::open(scratch));
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < zip.size(); ++i) out.push_back(zip.name(i));
  return out;
}

// The name must be in the archive, as the result of find is dereferenced straight away.
std::string entry(const fs::path& zip_path, const std::string& name) {
  files::ZipReader zip(files::RegularFile::open(zip_path));
  return zip.read(*zip.find(name), 1 << 20);
}

// GoogleTest builds a new fixture for each test, so packs, records and options.txt never carry
// over between tests. The member dir has to stay declared before instance, whose path is derived
// from it during initialisation.
struct StylesPack : ::testing::Test {
  test::TempDir dir;
  fs::path instance = dir / "instances" / "pvp";
  instance::RecordLocks locks;

  StylesPack() {
    const fs::path jar = dir / "versions/1.21.4/1.21.4.jar";
    fs::create_directories(jar.parent_path());
    // These three textures are all a render can draw on: two for the crystal and one for the
    // pearl. A slot whose textures are absent here, such as lava, renders nothing.
    test::ZipBuilder()
        .add("assets/minecraft/textures/entity/end_crystal/end_crystal.png", test::png_bytes(4, 4, Rgba{64, 64, 64, 255}))
        .add("assets/minecraft/textures/entity/end_crystal/end_crystal_beam.png", test::png_bytes(2, 2, Rgba{9, 9, 9, 255}))
        .add("assets/minecraft/textures/item/ender_pearl.png", test::png_bytes(1, 1, Rgba{64, 64, 64, 255}))
        .write(jar);
    fs::create_directories(instance);
  }

  // Writes the record that names the instance's game version. Tests that skip this call run
  // without a record, and install still has to find a jar.
  void record(const std::string& minecraft) {
    instance::InstanceMeta meta;
    meta.id = "pvp";
    meta.name = "PvP";
    meta.minecraft = minecraft;
    instance::write_instance_meta(instance, meta);
  }

  fs::path options() const { return instance / "options.txt"; }
  fs::path pack() const { return instance / "resourcepacks" / "Tarnwick Styles.zip"; }

  // Failures leave as exceptions, which the tests catch with test::error_of.
  void install(const Choices& choices) { install_styles_pack(dir.path(), instance, choices, locks, "pvp"); }
};

TEST(StylesPackText, TheMcmetaIsTheFixed192Bytes) {
  EXPECT_EQ(kStylesPackMcmeta.size(), 192u);
  EXPECT_EQ(std::count(kStylesPackMcmeta.begin(), kStylesPackMcmeta.end(), '\n'), 9);
}

TEST_F(StylesPack, TheArchiveStartsWithPackMcmetaAndIsDatedAtTheEpochOfZip) {
  record("1.21.4");
  // The crystal gives two entries and the pearl texture one; with pack.mcmeta in front that makes
  // the four names listed below and the four dates counted later.
  install({{"crystal", own("plain", "ff0000")}, {"tex:item/ender_pearl.png", own("plain")}});
  const std::string listing = test::command_output("unzip -Z1 '" + pack().string() + "'");
  EXPECT_EQ(listing,
            "pack.mcmeta\n"
            "assets/minecraft/textures/entity/end_crystal/end_crystal.png\n"
            "assets/minecraft/textures/entity/end_crystal/end_crystal_beam.png\n"
            "assets/minecraft/textures/item/ender_pearl.png\n");
  // Reading from a pipe, sha256sum prints the hash, two spaces and a dash, hence the suffix on the
  // expected text.
  EXPECT_EQ(test::command_output("unzip -p '" + pack().string() + "' pack.mcmeta | sha256sum"),
            digest::sha256_hex(kStylesPackMcmeta) + "  -\n");
  const std::string times = test::command_output("zipinfo -T '" + pack().string() + "'");
  std::size_t dated = 0;
  // Zip dates cannot go below 1 January 1980, which zipinfo -T prints in this form. Each search
  // restarts one character after the last hit, so the loop ends with one count per dated entry.
  for (std::size_t at = times.find("19800101.000000"); at != std::string::npos; at = times.find("19800101.000000", at + 1))
    ++dated;
  EXPECT_EQ(dated, 4u);
  EXPECT_THAT(times, ::testing::Not(::testing::HasSubstr("stor")));  // all deflated
}

TEST_F(StylesPack, ATextureSlotOverridesAThingOfTheSamePath) {
  // Both pearl and the tex: slot target ender_pearl.png, one in red and one in blue. The blue one
  // must win and the path must appear once. The unknown gone_thing is passed over without an
  // error.
  const Choices choices = {{"pearl", own("plain", "ff0000")}, {"tex:item/ender_pearl.png", own("plain", "0000ff")},
                           {"gone_thing", own("plain")}};
  const std::string zip = build_styles_zip(dir.path(), choices, std::nullopt);
  test::write_file(dir / "out.zip", zip);
  EXPECT_EQ(entry_names(zip, dir / "out.zip"),
            (std::vector<std::string>{"pack.mcmeta", "assets/minecraft/textures/item/ender_pearl.png"}));
  const std::string pearl = entry(dir / "out.zip", "assets/minecraft/textures/item/ender_pearl.png");
  // Rendering the winning slot directly gives the expected bytes, so the test needs no stored PNG
  // and follows changes in the renderer.
  const auto expected = render_style_textures(dir.path(), "tex:item/ender_pearl.png", own("plain", "0000ff"), std::nullopt);
  EXPECT_EQ(pearl, expected.at(0).data);
  // The same choices give the same bytes.
  EXPECT_EQ(build_styles_zip(dir.path(), choices, std::nullopt), zip);
}

TEST_F(StylesPack, NothingChosenOrABrokenRenderWritesNothing) {
  // Both installs must fail before anything reaches the instance: an empty choice map is refused
  // outright, and "red" fails as a colour.
  EXPECT_EQ(test::error_of([&] { install({}); }), "Pick a style for at least one thing first.");
  EXPECT_EQ(test::error_of([&] { install({{"crystal", own("plain", "red")}}); }), "not a colour: red");
  EXPECT_FALSE(fs::exists(pack()));
  EXPECT_FALSE(fs::exists(options()));
  // Choices that render nothing still make a pack of only pack.mcmeta.
  const std::string zip = build_styles_zip(dir.path(), {{"lava", own("plain")}}, std::nullopt);
  EXPECT_EQ(entry_names(zip, dir / "out.zip"), std::vector<std::string>{"pack.mcmeta"});
}

TEST_F(StylesPack, AnUnreadableRecordFallsBackToTheNewestJar) {
  // A lone brace is broken JSON, so no version can be read and the only jar, 1.21.4, is used.
  test::write_file(instance / "tarnwick.json", "{");
  install({{"pearl", own("plain")}});
  EXPECT_TRUE(fs::is_regular_file(pack()));
  // This record is readable but names a missing jar. The first pack is still on disk, so what
  // counts here is that install returns without throwing.
  record("1.8.9");  // a version with no jar installed
  install({{"pearl", own("plain")}});
  EXPECT_TRUE(fs::is_regular_file(pack()));
}

TEST_F(StylesPack, OptionsTxtEdits) {
  struct Case {
    std::optional<std::string> before;  // nothing: no file
    std::string after;
  };
  // Our pack ends up last in resourcePacks and leaves incompatibleResourcePacks, while other
  // entries keep their order. A missing key gets a new list that starts with "vanilla", but an
  // existing empty list gets only our entry. Only the first resourcePacks line is edited, and
  // resourcePacksX is a different key. CRLF becomes LF, and a missing final newline is added.
  const std::vector<Case> cases = {
      {std::nullopt, "resourcePacks:[\"vanilla\",\"file/Tarnwick Styles.zip\"]\n"},
      {"fov:0.5\r\nresourcePacks:[\"vanilla\",\"file/other.zip\"]\r\nlang:en_us",
       "fov:0.5\nresourcePacks:[\"vanilla\",\"file/other.zip\",\"file/Tarnwick Styles.zip\"]\nlang:en_us\n"},
      {"resourcePacks:[\"file/Tarnwick Styles.zip\",\"vanilla\"]\n",
       "resourcePacks:[\"vanilla\",\"file/Tarnwick Styles.zip\"]\n"},
      {"fov:0.5\n\nlang:en_us\n", "fov:0.5\n\nlang:en_us\nresourcePacks:[\"vanilla\",\"file/Tarnwick Styles.zip\"]\n"},
      {"resourcePacks: [ \"a\" ] \nresourcePacks:[\"b\"]\n",
       "resourcePacks:[\"a\",\"file/Tarnwick Styles.zip\"]\nresourcePacks:[\"b\"]\n"},
      {"resourcePacks:[]\nincompatibleResourcePacks:[\"file/Tarnwick Styles.zip\",\"x\"]\n",
       "resourcePacks:[\"file/Tarnwick Styles.zip\"]\nincompatibleResourcePacks:[\"x\"]\n"},
      {"incompatibleResourcePacks: [ ]\n",
       "incompatibleResourcePacks:[]\nresourcePacks:[\"vanilla\",\"file/Tarnwick Styles.zip\"]\n"},
      {"resourcePacksX:1\n", "resourcePacksX:1\nresourcePacks:[\"vanilla\",\"file/Tarnwick Styles.zip\"]\n"},
  };
  for (const auto& c : cases) {
    // Clears the previous row's result, so that the row without a "before" text really starts with
    // no file.
    fs::remove(options());
    if (c.before) test::write_file(options(), *c.before);
    enable_styles_pack(instance);
    EXPECT_EQ(test::read_file(options()), c.after) << (c.before ? *c.before : "(no file)");
  }
}

TEST_F(StylesPack, ABadListOrAnUnreadableFileLeavesOptionsTxtAlone) {
  struct Case {
    std::string before;
    std::string error_start;
  };
  // In the last row resourcePacks is valid and only the second list is bad. The file must still
  // stay unchanged, so both lists have to be parsed before anything is written.
  const std::vector<Case> cases = {
      {"resourcePacks:\n", "options.txt: resourcePacks is not a list: "},
      {"resourcePacks:[\"vanilla\",3]\n", "options.txt: resourcePacks is not a list: "},
      {"resourcePacks:[]\nincompatibleResourcePacks:{}\n", "options.txt: incompatibleResourcePacks is not a list: "},
  };
  for (const auto& c : cases) {
    test::write_file(options(), c.before);
    EXPECT_THAT(test::error_of([&] { install({{"pearl", own("plain")}}); }), ::testing::StartsWith(c.error_start));
    EXPECT_EQ(test::read_file(options()), c.before);
    EXPECT_TRUE(fs::is_regular_file(pack()));  // the pack stays written
  }
  fs::remove(options());
  // A directory at this path exists but cannot be read as a file. That has to be an error, unlike
  // a missing options.txt, which is simply created. The regular file must be removed first, or the
  // directory could not be made.
  fs::create_directories(options());  // there, but no file to read
  EXPECT_THAT(test::error_of([&] { enable_styles_pack(instance); }),
              ::testing::StartsWith("read " + options().string() + ": "));
  EXPECT_TRUE(fs::is_directory(options()));
}

}  // namespace
}  // namespace tw::studio
