/*
 * Runs match_imported_mods against a fake Modrinth and a temporary mods folder, and checks where
 * each jar ends. A jar the catalogue knows by its hash is replaced by a build for the instance's
 * version; otherwise the jar's own fabric.mod.json decides between copying and skipping.
 * Switched-off jars are settled first and without the catalogue. The outcome shows in the
 * instance's mods folder, in the content of the InstanceMeta and in the lists of the shared
 * ImportResult.
 */
#include "importers/mod_matching.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "instance/meta.hpp"
#include "modrinth_test_support.hpp"
#include "support/fixtures.hpp"

namespace tw::importers {
namespace {

namespace fs = std::filesystem;
using modrinth::testing::error_of;
using modrinth::testing::run;
using test::fake_project;
using test::fake_version;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

// Every case imports into an instance for Minecraft 1.21.1. The member order matters: source and
// instance_dir are initialised from dir, so dir has to stand before them. Only the source folder
// is made beforehand; the instance's folder is left to the match.
struct MatchImportedMods : ::testing::Test {
  test::TempDir dir;
  test::FakeModrinth fake;
  asio::thread_pool pool{1};
  report::JobProgress progress;
  instance::InstanceMeta meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
  ImportResult result;
  fs::path source = dir / "other" / "mods";
  fs::path instance_dir = dir / "new";

  MatchImportedMods() { fs::create_directories(source); }

  // Writes the jar into the source folder and also returns its bytes, so the same content can be
  // handed to the catalogue and be found by hash. An empty minecraft leaves the dependency out,
  // and an empty name leaves the jar to be reported under its file name.
  std::string fabric_jar(const std::string& file, const std::string& id, const std::string& minecraft,
                         const std::string& name = "") {
    test::JarBuilder jar(id, "1.0");
    if (!minecraft.empty()) jar.depends("minecraft", minecraft);
    if (!name.empty()) jar.name(name);
    jar.write(source / file);
    return jar.bytes();
  }

  // A project the catalogue knows `old_bytes` of, through a build for 1.20.1,
  // with a fresh build for 1.21.1 when `fresh_bytes` is given.
  void catalogue_knows(const std::string& id, const std::string& old_bytes, const std::string& fresh_bytes = "") {
    fake.add_project(fake_project(id, id, "mod", "Title " + id));
    if (!fresh_bytes.empty()) {
      auto fresh = fake_version(id + "-new", id, "release", {"1.21.1"});
      fresh["files"] = {fake.host_file(id + "-fresh.jar", fresh_bytes)};
      fake.add_version(fresh);
    }
    // This build makes the jar known, but being for 1.20.1 it cannot serve the 1.21.1 instance.
    // Without fresh_bytes the project is therefore found and yet has nothing to install.
    auto old = fake_version(id + "-old", id, "release", {"1.20.1"});
    old["files"] = {fake.host_file(id + "-old.jar", old_bytes)};
    fake.add_version(old);
  }

  asio::awaitable<void> match() {
    modrinth::Catalogue catalogue{modrinth::testing::test_client(), fake.api()};
    return match_imported_mods(catalogue, pool, source, instance_dir, meta, result, progress);
  }

  bool in_mods(const std::string& file) const { return fs::exists(instance_dir / "mods" / file); }
};

TEST_F(MatchImportedMods, KnownUnresolvableUnknownSwitchedOffAndLauncherJarsEndWhereTheyBelong) {
  const std::string known = fabric_jar("known.jar", "known", ">=1.20");
  catalogue_knows("KNOWN", known, "fresh known bytes");
  catalogue_knows("STALEFIT", fabric_jar("stale-fit.jar", "stalefit", ">=1.20 <1.22", "Stale Fit"));
  catalogue_knows("STALEOLD", fabric_jar("stale-old.jar", "staleold", "1.19.x"));
  test::write_file(source / "forge.jar", "not a zip");
  // Only a text narrows the versions: a list, or a document that is not an
  // object, fits every version.
  for (const auto& [file, versions] : {std::pair{"list-mc.jar", R"(["1.20.x", "1.21.x"])"},
                                       std::pair{"list-old.jar", R"(["1.16.5", "1.17"])"}}) {
    test::JarBuilder listed("listmc", "1.0");
    listed.mod_json(fmt::format(R"({{"schemaVersion":1,"id":"listmc","depends":{{"minecraft":{}}}}})", versions));
    listed.write(source / file);
  }
  test::JarBuilder("list", "1.0").mod_json("[1, 2]").write(source / "not-an-object.jar");
  // Of the switched-off jars, "*" and "~1.21" admit 1.21.1 and are copied under their .disabled
  // names. The one for 1.18.2 and the one that is no zip are skipped.
  fabric_jar("off-a.jar.disabled", "offa", "*");
  fabric_jar("off-b.jar.disabled", "offb", "~1.21");
  fabric_jar("off-old.jar.disabled", "offold", "1.18.2");
  test::write_file(source / "off-forge.jar.disabled", "not a zip");
  // The two jars named tarnwick-, SHOUT.JAR and the folder called folder.jar end in no list: they
  // are neither copied nor reported.
  fabric_jar("tarnwick-client-2.0.jar.disabled", "client", "*");
  fabric_jar("tarnwick-bench.jar", "bench", "*");
  fabric_jar("SHOUT.JAR", "shout", "*");
  fs::create_directories(source / "folder.jar");

  run(match());

  EXPECT_EQ(result.downloaded, Texts{"Title KNOWN"});
  EXPECT_EQ(test::read_file(instance_dir / "mods" / "KNOWN-fresh.jar"), "fresh known bytes");
  // The key is the path inside the instance with the new file's name, which ties the installed
  // file to its project.
  EXPECT_EQ(meta.content.at("mods/KNOWN-fresh.jar").project_id, "KNOWN");
  EXPECT_FALSE(in_mods("known.jar"));

  auto copied_mods = result.copied_mods;
  std::sort(copied_mods.begin(), copied_mods.end());
  EXPECT_EQ(copied_mods, (Texts{"Stale Fit", "list-mc.jar", "list-old.jar", "not-an-object.jar"}));
  EXPECT_TRUE(in_mods("stale-fit.jar"));
  for (const char* f : {"list-mc.jar", "list-old.jar", "not-an-object.jar"}) EXPECT_TRUE(in_mods(f)) << f;
  EXPECT_TRUE(in_mods("off-a.jar.disabled"));
  EXPECT_TRUE(in_mods("off-b.jar.disabled"));
  EXPECT_EQ(result.copied, Texts{"2 mods that were switched off, still switched off"});

  auto skipped = result.skipped;
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped,
            (Pairs{{"forge.jar", "Not a Fabric mod (no fabric.mod.json), for example a Forge mod or a launcher's internal jar"},
                   {"off-forge.jar.disabled", "Not a Fabric mod (switched off in the other launcher)"},
                   {"off-old.jar.disabled", "Made for Minecraft 1.18.2 (switched off in the other launcher)"},
                   {"stale-old.jar", "Made for Minecraft 1.19.x, and no build for 1.21.1 was found on Modrinth"}}));
  for (const char* f : {"stale-old.jar", "forge.jar", "off-old.jar.disabled", "off-forge.jar.disabled",
                        "tarnwick-client-2.0.jar.disabled", "tarnwick-bench.jar", "SHOUT.JAR"}) {
    EXPECT_FALSE(in_mods(f)) << f;
  }
}

TEST_F(MatchImportedMods, AMissingSourceOrOnlySwitchedOffJarsAskTheCatalogueNothing) {
  // A source folder that does not exist is an empty import, not an error, and does not even make
  // the instance's mods folder.
  source = dir / "nowhere";
  run(match());
  EXPECT_EQ(result.skipped, Pairs{});
  EXPECT_EQ(result.copied, Texts{});
  EXPECT_FALSE(fs::exists(instance_dir / "mods"));

  source = dir / "other" / "mods";
  fabric_jar("off.jar.disabled", "off", "1.21.1");
  run(match());
  EXPECT_TRUE(in_mods("off.jar.disabled"));
  EXPECT_EQ(result.copied, Texts{"1 mods that were switched off, still switched off"});
  // Switched-off jars are judged by their own metadata alone, so no request goes out, though the
  // progress still reaches the matching stage.
  EXPECT_EQ(fake.request_lines(), Texts{});
  EXPECT_EQ(progress.stage(), "Matching mods with Modrinth");
}

// A lookup that fails does not fail the import. The jar's range 1.21.x admits 1.21.1, so the jar
// itself is copied; the fresh build is not downloaded and meta gains no content entry.
TEST_F(MatchImportedMods, AFailedLookupLeavesEveryJarToItsOwnMetadata) {
  catalogue_knows("KNOWN", fabric_jar("known.jar", "known", "1.21.x", "Known"), "fresh");
  fake.http().fault("POST", "/v2/version_files", test::Fault::status(500));
  run(match());
  EXPECT_EQ(result.copied_mods, Texts{"Known"});
  EXPECT_TRUE(in_mods("known.jar"));
  EXPECT_EQ(result.downloaded, Texts{});
  EXPECT_TRUE(meta.content.empty());
}

TEST_F(MatchImportedMods, AFileAlreadyInTheInstanceIsNeitherOverwrittenNorReported) {
  fabric_jar("mine.jar", "mine", "*");
  fabric_jar("mine-off.jar.disabled", "mineoff", "*");
  test::write_file(instance_dir / "mods" / "mine.jar", "kept");
  test::write_file(instance_dir / "mods" / "mine-off.jar.disabled", "kept too");
  run(match());
  EXPECT_EQ(test::read_file(instance_dir / "mods" / "mine.jar"), "kept");
  EXPECT_EQ(test::read_file(instance_dir / "mods" / "mine-off.jar.disabled"), "kept too");
  EXPECT_EQ(result.copied_mods, Texts{});
  EXPECT_EQ(result.copied, Texts{});
  EXPECT_EQ(result.skipped, Pairs{});
}

TEST_F(MatchImportedMods, TwoCopiesOfOneJarBringOne) {
  const std::string bytes = fabric_jar("copy-a.jar", "same", "*", "Same");
  test::write_file(source / "copy-b.jar", bytes);
  run(match());
  EXPECT_EQ(result.copied_mods, Texts{"Same"});
  // Equal bytes have equal hashes, so the two files are one mod. Which name survives is left open;
  // unequal answers here mean that exactly one of them arrived.
  EXPECT_NE(in_mods("copy-a.jar"), in_mods("copy-b.jar"));
  EXPECT_EQ(result.skipped, Pairs{});
}

// A FIFO named like a jar is no jar: passed over without being opened, and
// the other jars still come.
TEST_F(MatchImportedMods, LinksAndSpecialFilesInTheModsFolderArePassedOver) {
  // The link's target does not exist, so treating it as a jar to read would end in an error.
  fs::create_symlink(dir / "missing-target", source / "dangling.jar");
  fabric_jar("ok.jar", "ok", "*");
  ASSERT_EQ(::mkfifo((source / "pipe.jar").c_str(), 0600), 0);
  EXPECT_EQ(error_of(match()), "no error");
  EXPECT_EQ(result.copied_mods, Texts{"ok.jar"});
  EXPECT_FALSE(in_mods("pipe.jar"));
  EXPECT_FALSE(in_mods("dangling.jar"));
}

// The pack creation and the match both hash through this: the system's
// reason stays under the jar's name.
TEST(HashJars, AJarThatCannotBeReadCarriesTheSystemsReason) {
  test::TempDir dir;
  test::write_file(dir / "a.jar", "abc");
  // The key of the result is the file's SHA-1 in lower-case hex, here the well-known one of "abc".
  EXPECT_EQ(hash_jars({dir / "a.jar"}).begin()->first, "a9993e364706816aba3e25717850c26c9cd0d89d");
  // One unreadable jar fails the whole call, even though a.jar before it can be read.
  EXPECT_EQ(modrinth::testing::error_of_call([&] { hash_jars({dir / "a.jar", dir / "gone.jar"}); }),
            "cannot read gone.jar: No such file or directory");
  fs::create_directories(dir / "dir.jar");
  EXPECT_EQ(modrinth::testing::error_of_call([&] { hash_jars({dir / "dir.jar"}); }),
            "cannot read dir.jar: not a regular file");
}

// Unlike a failed lookup, a failed install is not swallowed. The build offered for 1.21.1 lacks
// its sha512, so the match ends with that error and does not fall back to copying known.jar,
// although its "*" would admit the instance.
TEST_F(MatchImportedMods, AFailedInstallEndsTheMatchWithItsOwnText) {
  const std::string known = fabric_jar("known.jar", "known", "*");
  fake.add_project(fake_project("KNOWN", "known"));
  auto fresh = fake_version("KNOWN-new", "KNOWN", "release", {"1.21.1"});
  auto file = fake.host_file("unhashed.jar", known);
  file["hashes"].erase("sha512");
  fresh["files"] = {file};
  fake.add_version(fresh);
  // Switched-off jars are handled before the install, so this one is already in place and reported
  // when the error comes.
  fabric_jar("off.jar.disabled", "off", "*");
  EXPECT_EQ(error_of(match()), "unhashed.jar has no sha512");
  EXPECT_TRUE(in_mods("off.jar.disabled"));  // what was done before stays
  EXPECT_EQ(result.copied, Texts{"1 mods that were switched off, still switched off"});
  EXPECT_FALSE(in_mods("known.jar"));
}

}  // namespace
}  // namespace tw::importers
