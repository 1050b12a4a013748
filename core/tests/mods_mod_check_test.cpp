/*
 * Runs check_mods_compat over small jars written into a temporary instance folder and pins what it
 * reports: duplicate mods, unmet dependencies, declared breaks and renderer conflicts. Most tests
 * compare whole ModProblem values, so the kind, wording, file list and order of findings are all
 * part of the contract. The jars go through the same scan that scan_mod_jars offers, with one
 * metadata cache per test. The last test uses check_instance_mods instead, which takes the
 * Minecraft, loader and Java versions from records that must be written to the instance folder
 * first.
 */
#include "content/mod_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "content/mod_metadata.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the folder and the cache start out fresh.
// Repeated checks inside one test share both.
class ModCheck : public ::testing::Test {
 protected:
  // A jar whose `fabric.mod.json` is `json`.
  void jar(const std::string& file, const std::string& json) {
    // Does nothing when the folder is already there, so a test can add jars in any order.
    fs::create_directories(dir / "mods");
    test::JarBuilder("unused", "0").mod_json(json).write(dir / "mods" / file);
  }
  // `extra` is pasted in just before the closing brace, so it has to start with a comma. The
  // display name is the id plus "-name", which lets an expected message show whether the name or
  // the id was used: id "m" appears as "m-name".
  void mod(const std::string& file, const std::string& id, const std::string& version,
           const std::string& extra = "") {
    jar(file, R"({"id": ")" + id + R"(", "version": ")" + version + R"(", "name": ")" + id + "-name\"" + extra + "}");
  }
  // The fixed arguments are Minecraft 1.21 and loader 0.15.11; the expected messages below quote
  // both.
  std::vector<ModProblem> check(std::uint32_t java = 21) { return check_mods_compat(metadata, dir.path(), "1.21", "0.15.11", java); }

  test::TempDir dir;
  ModMetadataCache metadata;
};

// Both jars depend on an id that nothing provides, so reading either one would produce a "missing"
// finding. An empty result therefore shows that both were skipped.
TEST_F(ModCheck, NothingInstalledOrOnlySwitchedOffAndLauncherJars) {
  EXPECT_TRUE(check().empty());
  mod("a.jar.disabled", "a", "1", R"(, "depends": {"nothing": "*"})");
  mod("tarnwick-client-1.21.jar", "tarnwick", "1", R"(, "depends": {"nothing": "*"})");
  EXPECT_TRUE(check().empty());
}

TEST_F(ModCheck, DuplicatesKeepTheHighestVersionInEitherListingOrder) {
  for (const bool newer_first : {true, false}) {
    // A new folder for each pass, so the second pass really creates its files in the other order
    // instead of overwriting those of the first.
    test::TempDir here;
    fs::create_directories(here / "mods");
    const auto put = [&](const std::string& file, const std::string& version) {
      test::JarBuilder("sodium", version).name("Sodium").write(here / "mods" / file);
    };
    if (newer_first) {
      put("sodium-0.6.0.jar", "0.6.0");
      put("sodium-0.5.8.jar", "0.5.8");
    } else {
      put("sodium-0.5.8.jar", "0.5.8");
      put("sodium-0.6.0.jar", "0.6.0");
    }
    // The versions in the message run from low to high, and the file list names the copies to
    // switch off, not the one to keep.
    EXPECT_EQ(check_mods_compat(metadata, here.path(), "1.21", "0.16.0", 21),
              (std::vector<ModProblem>{{"duplicate", "Sodium is installed 2 times (0.5.8, 0.6.0). Keep one.",
                                        {"sodium-0.5.8.jar"}}}));
  }
}

// Two builds of one beta: the older build is the one to switch off, whatever
// the listing order.
TEST_F(ModCheck, DuplicateBetaBuildsKeepTheNewerBuild) {
  // Build numbers compare as numbers, giving 2 < 4 < 10. Compared as text, beta.10 would sort
  // lowest and the newest build would be the one switched off.
  mod("sodium-beta.4.jar", "sodium", "0.6.0-beta.4+mc1.21");
  mod("sodium-beta.2.jar", "sodium", "0.6.0-beta.2+mc1.21");
  mod("sodium-beta.10.jar", "sodium", "0.6.0-beta.10+mc1.21");
  EXPECT_EQ(check(), (std::vector<ModProblem>{
                         {"duplicate",
                          "sodium-name is installed 3 times (0.6.0-beta.2+mc1.21, 0.6.0-beta.4+mc1.21, "
                          "0.6.0-beta.10+mc1.21). Keep one.",
                          {"sodium-beta.2.jar", "sodium-beta.4.jar"}}}));
}

TEST_F(ModCheck, ALinkedDependencyCountsAsInstalled) {
  fs::create_directories(dir / "shared");
  test::JarBuilder("fabric-api", "0.100.0").name("Fabric API").write(dir / "shared" / "fabric-api.jar");
  // 0.100.0 meets >=0.90 because 100 is greater than 90 as a number; as text it would sort below
  // and give a finding.
  mod("m.jar", "m", "1", R"(, "depends": {"fabric-api": ">=0.90"})");
  ASSERT_EQ(::symlink((dir / "shared" / "fabric-api.jar").c_str(), (dir / "mods" / "fabric-api.jar").c_str()), 0);
  EXPECT_EQ(check(), std::vector<ModProblem>{});
}

TEST_F(ModCheck, ThreeCopiesListTheTwoLowerAndEqualVersionsKeepListingOrder) {
  mod("c.jar", "lib", "2.0");
  mod("a.jar", "lib", "1.0");
  mod("b.jar", "lib", "3.0");
  mod("e1.jar", "same", "1");
  mod("e2.jar", "same", "1");
  mod("e3.jar", "same", "1");
  // Listing order is the file system's: compare as sets of findings by group.
  auto problems = check();
  ASSERT_EQ(problems.size(), 2u);
  // The two groups can come in either order, so they are sorted by message, which puts "lib-name"
  // before "same-name".
  std::sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) { return a.message < b.message; });
  EXPECT_EQ(problems[0], (ModProblem{"duplicate", "lib-name is installed 3 times (1.0, 2.0, 3.0). Keep one.",
                                     {"a.jar", "c.jar"}}));
  EXPECT_EQ(problems[1].message, "same-name is installed 3 times (1, 1, 1). Keep one.");
  // With equal versions the copy that is kept depends on the listing, so only the count is fixed:
  // three copies, two to switch off.
  EXPECT_EQ(problems[1].files.size(), 2u);
}

TEST_F(ModCheck, MissingAndMismatchedDependencies) {
  mod("m.jar", "m", "1",
      R"(, "depends": {"fabric": "*", "fabricloader": ">=0.16", "fabric-loader": ">=0.16",
                       "minecraft": ["1.20", "1.20.1"], "mixinextras": ">=0.4.0", "java": ">=21",
                       "sodium": [], "lithium": ">=0.12"})");
  // Provided ids carry the version of the jar that provides them, so mixinextras counts as 0.11.2
  // and meets >=0.4.0. The "java" alias must not replace the real Java: 0.11.2 would fail >=21,
  // yet no Java finding is expected.
  mod("l.jar", "lithium", "0.11.2", R"(, "provides": ["mixinextras", "java"])");
  mod("s.jar", "sodium", "0.6.0");
  // Findings follow the byte order of the dependency ids, not their order in the JSON, so
  // "fabric-loader" precedes "fabricloader". A missing "fabric" is reported as fabric-api. The
  // list of Minecraft versions holds alternatives, joined with "or". An empty list, as for sodium,
  // accepts no version and leaves the range in the message blank.
  EXPECT_EQ(check(), (std::vector<ModProblem>{
                         {"missing", "m-name needs fabric-api, which is not installed.", {"m.jar"}},
                         {"missing", "m-name needs fabric-loader >=0.16, and 0.15.11 is installed.", {"m.jar"}},
                         {"missing", "m-name needs fabricloader >=0.16, and 0.15.11 is installed.", {"m.jar"}},
                         {"missing", "m-name needs lithium >=0.12, and 0.11.2 is installed.", {"m.jar"}},
                         {"minecraft", "m-name is made for Minecraft 1.20 or 1.20.1, and this instance is 1.21.",
                          {"m.jar"}},
                         {"missing", "m-name needs sodium , and 0.6.0 is installed.", {"m.jar"}},
                     }));
}

TEST_F(ModCheck, FabricIsSatisfiedByFabricApiAndJavaByTheChosenMajor) {
  mod("m.jar", "m", "1", R"(, "depends": {"fabric": ">=0.90", "java": ">=25"})");
  mod("api.jar", "fabric-api", "0.92.0+1.21");
  EXPECT_EQ(check(21), (std::vector<ModProblem>{
                           {"missing", "m-name needs Java >=25, and this instance runs Java 21.", {"m.jar"}}}));
  // The same jars pass once Java 25 is given, so findings are worked out for each call even though
  // the metadata is cached.
  EXPECT_TRUE(check(25).empty());
}

TEST_F(ModCheck, TheCopyListedFirstProvidesItsVersion) {
  mod("old.jar", "lib", "1.0");
  mod("new.jar", "lib", "2.0");
  mod("user.jar", "user", "1", R"(, "depends": {"lib": ">=2.0"})");
  // Listing order is the file system's; the finding follows it.
  bool old_first = false;
  // Finds out which copy the scan meets first, since that copy's version is the one dependencies
  // are measured against.
  for (const auto& jar : scan_mod_jars(metadata, dir.path())) {
    if (jar.mod.file == "old.jar" || jar.mod.file == "new.jar") {
      old_first = jar.mod.file == "old.jar";
      break;
    }
  }
  std::vector<ModProblem> expected{
      {"duplicate", "lib-name is installed 2 times (1.0, 2.0). Keep one.", {"old.jar"}}};
  // With old.jar first, lib counts as 1.0 and fails >=2.0. The duplicate finding comes before the
  // dependency finding.
  if (old_first) expected.push_back({"missing", "user-name needs lib >=2.0, and 1.0 is installed.", {"user.jar"}});
  EXPECT_EQ(check(), expected);
}

TEST_F(ModCheck, DeclaredIncompatibilities) {
  // Only java and sodium lead to findings. A break on minecraft is not reported, "absent" and
  // "nested" are not installed, and lithium 0.12 lies outside <0.1 because 12 is greater than 1.
  mod("breaker.jar", "breaker", "1", R"(, "breaks": {"sodium": "*", "minecraft": "*", "java": "*", "absent": "*",
                                                    "lithium": "<0.1", "nested": "*"})");
  mod("lithium.jar", "lithium", "0.12");
  test::JarBuilder("sodium", "0.6.0").name("Sodium").write(dir / "mods" / "sodium.jar");
  // Java has no jar, so that finding lists the breaker alone; a broken mod with its own jar is
  // listed after the breaker.
  EXPECT_EQ(check(), (std::vector<ModProblem>{
                         {"breaks", "breaker-name does not work with java.", {"breaker.jar"}},
                         {"breaks", "breaker-name does not work with Sodium.", {"breaker.jar", "sodium.jar"}},
                     }));
}

TEST_F(ModCheck, ABrokenModThatOnlyArrivesNestedIsNamedByItsId) {
  mod("breaker.jar", "breaker", "1", R"(, "breaks": {"sodium": "*"})");
  test::JarBuilder("bundle", "1")
      .mod_json(R"({"id": "bundle", "version": "1", "jars": [{"file": "META-INF/jars/sodium.jar"}]})")
      .entry("META-INF/jars/sodium.jar", test::JarBuilder("sodium", "0.6.0").bytes())
      .write(dir / "mods" / "bundle.jar");
  // Only breaker.jar is listed; bundle.jar, which carries the nested sodium, is not.
  EXPECT_EQ(check(), (std::vector<ModProblem>{
                         {"breaks", "breaker-name does not work with sodium.", {"breaker.jar"}}}));
}

TEST_F(ModCheck, RendererConflictsInTableOrder) {
  mod("optifabric.jar", "optifabric", "1");
  mod("sodium.jar", "sodium", "1");
  mod("iris.jar", "iris", "1");
  // Sodium comes before Iris here, so the order is not the byte order of the ids.
  EXPECT_EQ(check(), (std::vector<ModProblem>{
                         {"breaks", "OptiFine and Sodium both replace the renderer: turn one of them off.",
                          {"optifabric.jar", "sodium.jar"}},
                         {"breaks", "OptiFine and Iris both replace the renderer: turn one of them off.",
                          {"optifabric.jar", "iris.jar"}},
                     }));
  fs::remove(dir / "mods" / "optifabric.jar");
  // Sodium and Iris together are no conflict, and the removed jar no longer counts although the
  // same cache is in use.
  EXPECT_TRUE(check().empty());
  mod("canvas.jar", "canvas", "1");
  EXPECT_EQ(check(), (std::vector<ModProblem>{
                         {"breaks", "Canvas and Sodium both replace the renderer: turn one of them off.",
                          {"canvas.jar", "sodium.jar"}}}));
}

TEST_F(ModCheck, TheInstanceRecordGivesVersionsAndJava) {
  // Without an instance record the call fails. rfind with position 0 matches only at the start, so
  // the message must begin with this text.
  EXPECT_EQ(test::error_of([&] { check_instance_mods(metadata, dir.path()); }).rfind("no tarnwick.json in " + dir.path().string(), 0),
            0u);
  auto meta = instance::new_instance_meta("i", "I", "1.21.1", "0.16.5", "none", 4096, std::nullopt);
  instance::write_instance_meta(dir.path(), meta);
  // The loader and Minecraft ranges hold only for the versions in the record just written, so a
  // finding about either would mean other versions were used.
  mod("m.jar", "m", "1", R"(, "depends": {"java": ">=22", "minecraft": "1.21.1", "fabricloader": ">=0.16.5"})");
  const std::vector<ModProblem> java21{
      {"missing", "m-name needs Java >=22, and this instance runs Java 21.", {"m.jar"}}};
  EXPECT_EQ(check_instance_mods(metadata, dir.path()), java21);  // no instance.json: 21

  instance::InstanceSpec spec;
  spec.java_version = "17.0.9+9";
  instance::write_instance_spec(dir.path(), spec);
  // Only the major number of 17.0.9+9 is used.
  EXPECT_EQ(check_instance_mods(metadata, dir.path())[0].message, "m-name needs Java >=22, and this instance runs Java 17.");
  spec.java_version = "not a version";
  instance::write_instance_spec(dir.path(), spec);
  // An unreadable version falls back to 21, just as an absent spec does.
  EXPECT_EQ(check_instance_mods(metadata, dir.path()), java21);

  meta.fast_java = true;
  instance::write_instance_meta(dir.path(), meta);
  // With fast_java set, the >=22 requirement is met although the spec on disk still holds the
  // unreadable version.
  EXPECT_TRUE(check_instance_mods(metadata, dir.path()).empty());
}

}  // namespace
}  // namespace tw::content
