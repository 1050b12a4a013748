/*
 * Feeds dropped files and folders to add_content_file and checks how each is sorted: mod, resource
 * pack, shader pack, world, or a refusal with its own sentence. The tests build inputs under a
 * temporary drop folder, pass their paths with game version 1.21, and compare the results, which
 * come back in the order of the paths. They then look into the instance folder to see what was
 * copied and what was left alone. The last test gives parsed JSON straight to
 * minecraft_requirement, which reads the game version a mod asks for.
 */
#include "content/dropped_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;

// GoogleTest makes a new fixture object for each test, so no test sees files dropped or added by
// another.
class DroppedFiles : public ::testing::Test {
 protected:
  // Builds the path and creates nothing, which is how a missing file such as missing.jar can be
  // asked for.
  std::string drop(const std::string& name) { return (dir / "drop" / name).string(); }
  std::vector<AddFileResult> add(const std::vector<std::string>& paths) {
    return add_content_file(instance, "1.21", paths);
  }

  // Must stay above instance: members are initialised in the order they are declared, and the next
  // one is computed from this one.
  test::TempDir dir;
  // Not created here, so adding has to make mods, saves and the pack folders itself when they are
  // absent.
  fs::path instance = dir / "instances" / "main";
};

TEST_F(DroppedFiles, EveryKindOfDropGetsItsSentence) {
  const fs::path d = dir / "drop";
  fs::create_directories(d);
  // 1.20.1 does not admit 1.21, so this mod is added with a warning. The next one asks for >=1.21
  // and gets none; its upper-case ending shows that the extension is compared without regard to
  // case.
  test::JarBuilder("sodium", "0.6.0").name("Sodium").depends("minecraft", "1.20.1").write(d / "sodium.jar");
  test::JarBuilder("lithium", "0.12").name("Lithium").depends("minecraft", ">=1.21").write(d / "Lithium.JAR");
  // With no display name the sentence uses the id. Had the metadata been unreadable it would show
  // the whole file name, as for broken-json.jar.
  test::JarBuilder("idonly", "1").write(d / "idonly.jar");
  // The number 5 is skipped and the strings are joined, giving "1.19 or 1.20". Neither admits
  // 1.21, so the warning appears.
  test::JarBuilder("x", "1").mod_json(R"({"id": "listed", "depends": {"minecraft": ["1.19", 5, "1.20"]}})")
      .write(d / "listed.jar");
  // Malformed JSON still leaves a Fabric mod, just without a title or a version to warn about.
  test::JarBuilder("x", "1").mod_json("{not json").write(d / "broken-json.jar");
  // These two bytes are not valid UTF-8. Unlike malformed JSON, such metadata does not count as
  // Fabric's, so the Quilt entry decides the answer.
  test::JarBuilder("x", "1").mod_json("\xFF\xFE").entry("quilt.mod.json", "{}").write(d / "not-utf8.jar");
  // Fabric metadata wins when a jar also carries Forge metadata.
  test::JarBuilder("both", "1").entry("META-INF/mods.toml", "").write(d / "both.jar");
  test::ZipBuilder().add("META-INF/mods.toml", "").write(d / "forge.jar");
  test::ZipBuilder().add("META-INF/neoforge.mods.toml", "").write(d / "neo.jar");
  test::ZipBuilder().add("quilt.mod.json", "{}").write(d / "quilt.jar");
  test::ZipBuilder().add("com/x/Lib.class", "").write(d / "library.jar");
  // As a jar, a file that is no archive gets the same sentence as a library jar; the same kind of
  // file named .zip is told it is not a zip archive.
  test::write_file(d / "text.jar", "not an archive");
  // Having data but no assets makes this a data pack. The assets entry in mixed.zip turns it into
  // a resource pack, and pack.mcmeta alone is enough for Faithful.ZIP.
  test::ZipBuilder().add("pack.mcmeta", "{}").add("data/x/tags/a.json", "{}").write(d / "datapack.zip");
  test::ZipBuilder().add("pack.mcmeta", "{}").add("data/x.json", "").add("assets/x.png", "").write(d / "mixed.zip");
  test::ZipBuilder().add("pack.mcmeta", "{}").write(d / "Faithful.ZIP");
  test::ZipBuilder().add("My World/level.dat", "").write(d / "world.zip");
  test::ZipBuilder().add("level.dat", "").write(d / "rootworld.zip");
  // Holds the marks of both pack kinds; the shaders folder outranks pack.mcmeta.
  test::ZipBuilder().add("pack.mcmeta", "{}").add_dir("shaders").add("shaders/a.fsh", "").write(d / "shader.zip");
  test::ZipBuilder().add("readme.txt", "").write(d / "other.zip");
  test::write_file(d / "text.zip", "not an archive either");
  test::write_file(d / "World" / "level.dat", "");
  // A folder with level.dat is a world even when pack.mcmeta lies beside it.
  test::write_file(d / "World" / "pack.mcmeta", "{}");
  test::write_file(d / "Pack" / "pack.mcmeta", "{}");
  test::write_file(d / "Shaders" / "shaders" / "a.fsh", "");
  fs::create_directories(d / "Empty");
  // Empty on purpose: the modpack answer comes from the extension, in either case, and not from
  // the content.
  test::write_file(d / "Pack.MRPACK", "");
  // The last extension is what counts, so a valid jar under this name is unsupported.
  test::JarBuilder("off", "1").write(d / "off.jar.disabled");
  test::write_file(d / "a.b", "");
  test::write_file(d / "notes.txt", "");

  const std::string warn = "Added Sodium, but it says it is for Minecraft 1.20.1 and this instance is 1.21. It may not load.";
  // Rows give the file name, whether it was added, its kind and the sentence. The refusals here
  // leave the kind empty because nothing was recognised that could be added.
  const std::vector<AddFileResult> expected{
      {"sodium.jar", true, "mod", warn},
      {"Lithium.JAR", true, "mod", "Added Lithium."},
      {"idonly.jar", true, "mod", "Added idonly."},
      {"listed.jar", true, "mod",
       "Added listed, but it says it is for Minecraft 1.19 or 1.20 and this instance is 1.21. It may not load."},
      {"broken-json.jar", true, "mod", "Added broken-json.jar."},
      {"not-utf8.jar", false, "", "This is a Quilt-only mod. This instance uses Fabric."},
      {"both.jar", true, "mod", "Added both."},
      {"forge.jar", false, "", "This is a Forge or NeoForge mod. This instance uses Fabric."},
      {"neo.jar", false, "", "This is a Forge or NeoForge mod. This instance uses Fabric."},
      {"quilt.jar", false, "", "This is a Quilt-only mod. This instance uses Fabric."},
      {"library.jar", false, "", "Not a Fabric mod: the jar has no fabric.mod.json."},
      {"text.jar", false, "", "Not a Fabric mod: the jar has no fabric.mod.json."},
      {"datapack.zip", false, "",
       "This is a data pack. Data packs go inside a world: add it from the world's folder or when creating a world."},
      {"mixed.zip", true, "resourcepack", "Added as a resource pack."},
      {"Faithful.ZIP", true, "resourcepack", "Added as a resource pack."},
      {"world.zip", false, "", "This is a zipped world. Unzip it, then add the world folder."},
      {"rootworld.zip", false, "", "This is a zipped world. Unzip it, then add the world folder."},
      {"shader.zip", true, "shader", "Added as a shader pack. Shaders need Iris."},
      {"other.zip", false, "", "This zip is not a resource pack or shader pack (no pack.mcmeta or shaders folder)."},
      {"text.zip", false, "", "Not a zip archive"},
      {"World", true, "world", "Added as a world."},
      {"Pack", true, "resourcepack", "Added as a resource pack."},
      {"Shaders", true, "shader", "Added as a shader pack."},
      {"Empty", false, "", "This folder is not a world, resource pack or shader pack."},
      {"Pack.MRPACK", false, "", "This is a modpack. Use New instance \u2192 Modpack file to install it."},
      {"off.jar.disabled", false, "",
       "Unsupported file. Add .jar mods, .zip resource or shader packs, or world folders."},
      {"a.b", false, "", "Unsupported file. Add .jar mods, .zip resource or shader packs, or world folders."},
      {"notes.txt", false, "", "Unsupported file. Add .jar mods, .zip resource or shader packs, or world folders."},
      {"missing.jar", false, "", "cannot read missing.jar"},
      {"", false, "", "bad file name: "},
  };
  std::vector<std::string> paths;
  // "/" has an empty last component, which is how the row with the empty file name is reached.
  for (const auto& row : expected) paths.push_back(row.file.empty() ? "/" : drop(row.file));
  const auto results = add(paths);
  // Stops the test here on a mismatch, since the loop below indexes both vectors.
  ASSERT_EQ(results.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(results[i], expected[i]) << paths[i];

  EXPECT_TRUE(fs::is_regular_file(instance / "mods" / "Lithium.JAR"));
  EXPECT_TRUE(fs::is_regular_file(instance / "resourcepacks" / "Faithful.ZIP"));
  // pack.mcmeta did not decide the kind, yet it is copied: a folder goes over whole.
  EXPECT_TRUE(fs::is_regular_file(instance / "saves" / "World" / "pack.mcmeta"));
  EXPECT_TRUE(fs::is_regular_file(instance / "shaderpacks" / "Shaders" / "shaders" / "a.fsh"));
  EXPECT_EQ(test::read_file(instance / "mods" / "sodium.jar"), test::read_file(dir / "drop" / "sodium.jar"));
  EXPECT_FALSE(fs::exists(instance / "mods" / "forge.jar"));
}

TEST_F(DroppedFiles, NothingIsEverOverwritten) {
  fs::create_directories(dir / "drop");
  test::JarBuilder("sodium", "0.6.0").name("Sodium").depends("minecraft", "1.20.1").write(dir / "drop" / "sodium.jar");
  test::JarBuilder("lithium", "1").write(dir / "drop" / "lithium.jar");
  test::write_file(instance / "mods" / "lithium.jar", "the player's own");
  fs::create_directories(instance / "resourcepacks");
  // A dangling link. A check that follows links would call the name free, and writing through it
  // would create the file "nowhere" outside the instance.
  fs::create_symlink(dir / "nowhere", instance / "resourcepacks" / "rp.zip");
  test::ZipBuilder().add("pack.mcmeta", "{}").write(dir / "drop" / "rp.zip");

  // The same path twice in one call: the first copy is finished before the second is looked at, so
  // the second finds the name taken.
  const auto results = add({drop("sodium.jar"), drop("sodium.jar"), drop("lithium.jar"), drop("rp.zip")});
  // Made for 1.20.1, so it carries a warning, but a warning still counts as success.
  EXPECT_TRUE(results[0].ok);
  // The kind is filled in although the add failed, because the file was recognised before its name
  // was found taken.
  EXPECT_EQ(results[1], (AddFileResult{"sodium.jar", false, "mod", "sodium.jar is already in mods."}));
  EXPECT_EQ(results[2], (AddFileResult{"lithium.jar", false, "mod", "lithium.jar is already in mods."}));
  EXPECT_EQ(results[3], (AddFileResult{"rp.zip", false, "resourcepack", "rp.zip is already in resourcepacks."}));
  EXPECT_EQ(test::read_file(instance / "mods" / "lithium.jar"), "the player's own");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(DroppedFiles, UnsafeDropsAreRefusedBeforeAnythingIsTouched) {
  // A folder that holds the instance cannot be copied into it.
  const fs::path outer = dir / "outer";
  test::write_file(outer / "pack.mcmeta", "{}");
  // outer is a resource pack by its pack.mcmeta, and its destination would lie inside itself, so a
  // recursive copy would walk into its own output.
  const fs::path inner = outer / "instances" / "main";
  // The explicit length of 12 keeps the bytes after the NUL: six for "/tmp/a", one NUL, five for
  // "b.jar". Without it the string would end at "/tmp/a".
  const auto results = add_content_file(inner, "1.21",
                                        {outer.string(), (dir / "drop" / "x\n.jar").string(),
                                         std::string("/tmp/a\0b.jar", 12)});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0].ok);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(results[0].message.rfind("cannot copy " + outer.string() + " into itself", 0), 0u) << results[0].message;
  EXPECT_EQ(results[1].message, "bad file name: x\\x0a.jar");
  EXPECT_FALSE(results[2].ok);
  EXPECT_TRUE(add({}).empty());
}

// Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain open
// would hang the add.
TEST_F(DroppedFiles, AFifoNamedLikeAPackNeverBlocks) {
  fs::create_directories(dir / "drop");
  ASSERT_EQ(::mkfifo((dir / "drop" / "pipe.zip").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "drop" / "pipe.jar").c_str(), 0600), 0);
  const auto results = add({drop("pipe.zip"), drop("pipe.jar")});
  EXPECT_EQ(results[0], (AddFileResult{"pipe.zip", false, "", "not a regular file"}));
  EXPECT_EQ(results[1].message, "Not a Fabric mod: the jar has no fabric.mod.json.");
}

TEST(MinecraftRequirement, StringsArraysAndEverythingElse) {
  using nlohmann::json;
  EXPECT_EQ(minecraft_requirement(json::parse(R"({"depends": {"minecraft": "~1.20"}})")), "~1.20");
  EXPECT_EQ(minecraft_requirement(json::parse(R"({"depends": {"minecraft": ["1.20", true, "1.21"]}})")),
            "1.20 or 1.21");
  // An array with no strings gives an empty text, not nullopt. version_matches takes an empty
  // expression as fitting any game version.
  EXPECT_EQ(minecraft_requirement(json::parse(R"({"depends": {"minecraft": [1]}})")), "");
  EXPECT_EQ(minecraft_requirement(json::parse(R"({"depends": {"minecraft": 1}})")), std::nullopt);
  EXPECT_EQ(minecraft_requirement(json::parse(R"({"depends": {"fabric": "*"}})")), std::nullopt);
  // A wrong shape, whether in depends or at the root, yields nullopt instead of an exception.
  EXPECT_EQ(minecraft_requirement(json::parse(R"({"depends": ["minecraft"]})")), std::nullopt);
  EXPECT_EQ(minecraft_requirement(json::parse("[]")), std::nullopt);
}

}  // namespace
}  // namespace tw::content
