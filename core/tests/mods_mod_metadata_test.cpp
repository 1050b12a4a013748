/*
 * Pins how mod metadata is read from jars and cached. read_mod_jar opens one jar and yields its
 * record plus the ids it provides, including those of jars nested one level down. scan_mod_jars
 * picks the eligible jars of an instance's mods folder and answers through a ModMetadataCache,
 * which keeps a result for as long as the jar's size and time stay the same. The tests write jars
 * with odd fields, odd file types or very large contents, and expect unusable input to be left out
 * quietly rather than raise an error.
 */
#include "content/mod_metadata.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;

// A jar whose whole `fabric.mod.json` is `json`, plus extra entries.
void write_jar(const fs::path& path, const std::string& json,
               const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  test::JarBuilder jar("unused", "0");
  jar.mod_json(json);
  for (const auto& [name, data] : extra) jar.entry(name, data);
  jar.write(path);
}

// Keeps the order of the scan, which is that of the file system. The tests that use it expect at
// most one id, so they do not depend on that order.
std::vector<std::string> ids(const std::vector<ModJar>& jars) {
  std::vector<std::string> out;
  for (const auto& j : jars) out.push_back(j.mod.id);
  return out;
}

// A missing mods folder is an empty result, not an error.
TEST(ModMetadata, NoModsFolderGivesNothing) {
  ModMetadataCache metadata;
  test::TempDir dir;
  EXPECT_TRUE(scan_mod_jars(metadata, dir.path()).empty());
}

TEST(ModMetadata, OnlySwitchedOnJarsThatAreFabricMods) {
  ModMetadataCache metadata;
  test::TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods);
  test::JarBuilder("sodium", "0.6.0").write(mods / "sodium.jar");
  // The extension is matched with its case: ".JAR" is not picked up.
  test::JarBuilder("upper", "1").write(mods / "Sodium.JAR");
  test::JarBuilder("off", "1").write(mods / "sodium.jar.disabled");
  test::JarBuilder("client", "1").write(mods / "tarnwick-client-1.21.jar");
  test::ZipBuilder().add("META-INF/mods.toml", "modLoader=\"javafml\"").write(mods / "forge.jar");
  // A number is not accepted as an id, so this jar does not count as a mod.
  write_jar(mods / "number-id.jar", R"({"id": 5, "version": "1"})");
  write_jar(mods / "bad-json.jar", R"({"id": "x",})");
  write_jar(mods / "bom.jar", "\xEF\xBB\xBF{\"id\": \"bom\"}");
  fs::create_directories(mods / "folder.jar");
  // Opening a FIFO for reading normally blocks until a writer appears. The scan has to look at the
  // file type before it opens anything, or this test would hang.
  ASSERT_EQ(::mkfifo((mods / "fifo.jar").c_str(), 0600), 0);

  EXPECT_EQ(ids(scan_mod_jars(metadata, dir.path())), std::vector<std::string>{"sodium"});
}

// Players keep shared jars in one folder and link them in with symlink(2).
TEST(ModMetadata, AJarReachedThroughALinkIsReadWhenItLeadsToARegularFile) {
  ModMetadataCache metadata;
  test::TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods);
  fs::create_directories(dir / "shared");
  test::JarBuilder("fabric-api", "0.100.0").write(dir / "shared" / "fabric-api.jar");
  ASSERT_EQ(::symlink((dir / "shared" / "fabric-api.jar").c_str(), (mods / "fabric-api.jar").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "shared" / "pipe").c_str(), 0600), 0);
  // The type that matters is that of the link's target: a link to a pipe must be skipped just like
  // a pipe.
  ASSERT_EQ(::symlink((dir / "shared" / "pipe").c_str(), (mods / "pipe.jar").c_str()), 0);
  // A relative target is resolved from the folder holding the link, so this points to nowhere.jar
  // beside mods, which does not exist.
  ASSERT_EQ(::symlink("../nowhere.jar", (mods / "dangling.jar").c_str()), 0);
  fs::create_directories(dir / "shared" / "folder");
  ASSERT_EQ(::symlink((dir / "shared" / "folder").c_str(), (mods / "folder-link.jar").c_str()), 0);

  const auto jars = scan_mod_jars(metadata, dir.path());
  ASSERT_EQ(ids(jars), std::vector<std::string>{"fabric-api"});
  EXPECT_EQ(jars[0].mod.file, "fabric-api.jar");
  EXPECT_EQ(jars[0].mod.version, "0.100.0");
}

TEST(ModMetadata, FieldsAndTheirFallbacks) {
  test::TempDir dir;
  // The version here is a number, not a string, so it reads as "0". The id is empty, and the
  // missing name falls back to that empty id.
  write_jar(dir / "a.jar", R"({"id": "", "version": 1.0})");
  // An empty version is still a string and stays empty; only a missing or non-string one becomes
  // "0". The name is not a string, so the id takes its place.
  write_jar(dir / "b.jar", R"({"id": "b", "version": "", "name": 3})");
  write_jar(dir / "c.jar", R"({"id": "c", "version": "2.1", "name": "Cee"})");

  const auto a = read_mod_jar(dir / "a.jar");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->mod, (ModRecord{"a.jar", "", "", "0", {}, {}}));
  // A jar provides its own id at its own version, even when that id is empty.
  EXPECT_EQ(a->provides, (ProvidedIds{{"", "0"}}));
  EXPECT_EQ(read_mod_jar(dir / "b.jar")->mod, (ModRecord{"b.jar", "b", "b", "", {}, {}}));
  EXPECT_EQ(read_mod_jar(dir / "c.jar")->mod, (ModRecord{"c.jar", "c", "Cee", "2.1", {}, {}}));
}

TEST(ModMetadata, RequirementListsInByteOrderOfTheIds) {
  test::TempDir dir;
  write_jar(dir / "m.jar", R"({"id": "m", "version": "1",
    "depends": {"sodium": [">=0.5", 3], "fabric": "*", "x": null, "empty": [], "Zed": {"a": 1}},
    "breaks": ["not", "an", "object"]})");
  const auto m = read_mod_jar(dir / "m.jar");
  ASSERT_TRUE(m);
  // Upper case sorts before lower case in byte order, so "Zed" leads. Null and object values turn
  // into "*", meaning any version. The number 3 is dropped from sodium's list, and an empty list
  // stays empty rather than becoming "*".
  EXPECT_EQ(m->mod.depends, (std::vector<ModRequirement>{{"Zed", {"*"}},
                                                         {"empty", {}},
                                                         {"fabric", {"*"}},
                                                         {"sodium", {">=0.5"}},
                                                         {"x", {"*"}}}));
  // A "breaks" value that is not an object is ignored without rejecting the jar.
  EXPECT_TRUE(m->mod.breaks.empty());
}

TEST(ModMetadata, ProvidedIdsFromTheJarAndOneLevelOfNestedJars) {
  test::TempDir dir;
  const std::string deepest = test::JarBuilder("deepest", "9").bytes();
  // This nested jar carries a jar of its own, to show that the reading stops after one level:
  // "deepest" must not turn up in the result.
  test::JarBuilder inner_with_jars("inner", "0.2");
  inner_with_jars.mod_json(R"({"id": "inner", "version": "0.2", "provides": ["inner-alias"],
                               "jars": [{"file": "deep.jar"}]})")
      .entry("deep.jar", deepest);
  test::JarBuilder no_id("ignored", "0");
  // Without an id the jar adds no entry for itself, but its "provides" list still counts, at its
  // version 3.1. The number 7 is skipped.
  no_id.mod_json(R"({"version": "3.1", "provides": ["x", 7]})");
  test::JarBuilder numeric_version("lib", "0");
  numeric_version.mod_json(R"({"id": "lib", "version": 2})");

  // Entries that are not objects, have a non-string file, name an absent entry or lead to
  // something that is not a zip are passed over one by one; the rest of the list is still read.
  write_jar(dir / "outer.jar", R"({"id": "outer", "version": "1.5", "provides": ["outer-api", 4, "other"],
      "jars": [{"file": "META-INF/jars/inner.jar"}, {"file": "missing.jar"}, "plain", {"file": 3},
               {"file": "META-INF/jars/noid.jar"}, {"file": "META-INF/jars/lib.jar"},
               {"file": "META-INF/jars/broken.jar"}]})",
            {{"META-INF/jars/inner.jar", inner_with_jars.bytes()},
             {"META-INF/jars/noid.jar", no_id.bytes()},
             {"META-INF/jars/lib.jar", numeric_version.bytes()},
             {"META-INF/jars/broken.jar", "not a zip"}});

  const auto outer = read_mod_jar(dir / "outer.jar");
  ASSERT_TRUE(outer);
  // The outer id comes first, then its aliases at its own version, then the nested jars in the
  // order of the "jars" list. Here "lib" has a numeric version and so gets "0".
  EXPECT_EQ(outer->provides, (ProvidedIds{{"outer", "1.5"},
                                          {"outer-api", "1.5"},
                                          {"other", "1.5"},
                                          {"inner", "0.2"},
                                          {"inner-alias", "0.2"},
                                          {"x", "3.1"},
                                          {"lib", "0"}}));
}

// A nested jar whose one stored entry makes it `mib` MiB when inflated out
// of the outer jar, which deflates it back to a few KB.
std::string padded_jar(const std::string& id, std::size_t mib) {
  // The metadata has no version, so these jars show up with version "0" in the expected lists.
  return test::ZipBuilder()
      .add("fabric.mod.json", R"({"id": ")" + id + "\"}")
      .add("pad.bin", std::string(mib * 1024 * 1024, '\0'), test::ZipMethod::stored)
      .bytes();
}

// A jar of a few dozen KB naming a 60 MiB nested jar 30,000 times: read
// once per name, it would inflate almost 2 TB.
TEST(ModMetadata, ANestedJarNamedOverAndOverIsReadOnce) {
  test::TempDir dir;
  std::string list;
  // Each name takes 17 bytes with its comma, about 510 KB in all. That stays below the size at
  // which the metadata itself is refused, so the nested jar really is reached.
  for (int i = 0; i < 30'000; ++i) list += std::string(i == 0 ? "" : ",") + R"({"file":"b.jar"})";
  write_jar(dir / "bomb.jar", R"({"id": "outer", "version": "1", "jars": [)" + list + "]}",
            {{"b.jar", padded_jar("bomb", 60)}});
  // Confirms the premise: the jar on disk is small, and the cost could only come from inflating
  // its entry again and again.
  ASSERT_LT(fs::file_size(dir / "bomb.jar"), 256u * 1024);

  const auto started = std::chrono::steady_clock::now();
  const auto jar = read_mod_jar(dir / "bomb.jar");
  // A generous limit that one read fits into and 30,000 reads would not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_TRUE(jar);
  // The repeated name adds its id only once.
  EXPECT_EQ(jar->provides, (ProvidedIds{{"outer", "1"}, {"bomb", "0"}}));
}

// How many nested jars are read, and how many bytes are inflated for them
// together, is bounded per jar: what lies past either bound is left out,
// while a small jar after a large one that did not fit is still read.
TEST(ModMetadata, NestedJarsAreReadUpToACountAndAByteBudget) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> nested;  // entry name, jar
    ProvidedIds provides;                                     // after the outer jar's own
  };
  std::vector<Case> cases;
  {
    Case many{"300 distinct small jars", {}, {}};
    for (int i = 0; i < 300; ++i) {
      const std::string id = "n" + std::to_string(i);
      many.nested.emplace_back(id + ".jar", test::JarBuilder(id, "1").bytes());
      // Of the 300 jars, n0 to n255 are expected and the last 44 are left out.
      if (i < 256) many.provides.emplace_back(id, "1");
    }
    cases.push_back(std::move(many));
  }
  // The first two take 96 MiB together and the third would bring the total to 144 MiB, so it is
  // left out. The small fourth still fits, which shows that a jar that does not fit is skipped
  // without ending the loop.
  cases.push_back({"three 48 MiB jars, then a small one",
                   {{"a.jar", padded_jar("a", 48)},
                    {"b.jar", padded_jar("b", 48)},
                    {"c.jar", padded_jar("c", 48)},
                    {"d.jar", test::JarBuilder("d", "4").bytes()}},
                   {{"a", "0"}, {"b", "0"}, {"d", "4"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::string list;
    for (const auto& [name, bytes] : c.nested) list += std::string(list.empty() ? "" : ",") + R"({"file":")" + name + "\"}";
    write_jar(dir / "outer.jar", R"({"id": "outer", "version": "1", "jars": [)" + list + "]}", c.nested);
    const auto jar = read_mod_jar(dir / "outer.jar");
    ASSERT_TRUE(jar);
    // The outer jar's own id comes first, so it is put in front of the nested ids of the case.
    ProvidedIds want{{"outer", "1"}};
    want.insert(want.end(), c.provides.begin(), c.provides.end());
    EXPECT_EQ(jar->provides, want);
  }
}

TEST(ModMetadata, OversizedModJsonCountsAsNoMetadata) {
  test::TempDir dir;
  // The padding alone is 1 MiB, so the whole text is slightly over it. The JSON is valid; only its
  // size makes the jar count as having no metadata.
  std::string big = R"({"id": "big", "pad": ")" + std::string(1024 * 1024, 'a') + "\"}";
  write_jar(dir / "big.jar", big);
  EXPECT_FALSE(read_mod_jar(dir / "big.jar"));
}

// Mod "m" at `version`, stored (not deflated) and at one fixed time, so two
// versions of one length give jars of the same size and time.
void write_same_sized_version(const fs::path& jar, const std::string& version) {
  test::ZipBuilder()
      .add("fabric.mod.json", R"({"id": "m", "version": ")" + version + "\"}", test::ZipMethod::stored)
      .write(jar);
  // Has to come after the write, which sets a new time of its own.
  test::set_mtime(jar, 1'700'000'000'000);
}

TEST(ModMetadata, CacheKeepsTheResultWhileSizeAndTimeStayTheSame) {
  ModMetadataCache metadata;
  test::TempDir dir;
  const fs::path jar = dir / "mods" / "m.jar";
  fs::create_directories(jar.parent_path());
  const auto write_version = [&](const std::string& version) { write_same_sized_version(jar, version); };
  write_version("1.0.0");
  ASSERT_EQ(scan_mod_jars(metadata, dir.path()).at(0).mod.version, "1.0.0");

  write_version("2.0.0");
  // The file now says 2.0.0, but its size and time have not changed, so the cached answer is
  // expected.
  EXPECT_EQ(scan_mod_jars(metadata, dir.path()).at(0).mod.version, "1.0.0");
  // read_mod_jar takes no cache and sees the new content at once.
  EXPECT_EQ(read_mod_jar(jar)->mod.version, "2.0.0");

  // Only the time changes here, and that alone is enough for the jar to be read again.
  test::set_mtime(jar, 1'700'000'001'000);
  EXPECT_EQ(scan_mod_jars(metadata, dir.path()).at(0).mod.version, "2.0.0");
}

// What one owner (an App) cached answers only that owner: another one in the
// same process reads the jar for itself.
TEST(ModMetadata, EachOwnerHasACacheOfItsOwn) {
  test::TempDir dir;
  const fs::path jar = dir / "mods" / "m.jar";
  fs::create_directories(jar.parent_path());
  const auto write_version = [&](const std::string& version) { write_same_sized_version(jar, version); };
  ModMetadataCache first;
  ModMetadataCache second;
  write_version("1.0.0");
  ASSERT_EQ(scan_mod_jars(first, dir.path()).at(0).mod.version, "1.0.0");
  write_version("2.0.0");  // the same size and time: the first owner's cache still answers
  EXPECT_EQ(scan_mod_jars(first, dir.path()).at(0).mod.version, "1.0.0");
  // The second cache has no entry for this jar yet, so it reads the file and finds 2.0.0 while the
  // first still answers 1.0.0.
  EXPECT_EQ(scan_mod_jars(second, dir.path()).at(0).mod.version, "2.0.0");
}

TEST(ModMetadata, ABrokenJarStaysCachedAsNotAMod) {
  ModMetadataCache metadata;
  test::TempDir dir;
  const fs::path jar = dir / "mods" / "lib.jar";
  fs::create_directories(jar.parent_path());
  // Same size as the mod that replaces it below: only the name's case differs.
  const std::string mod_json = R"({"id": "m"})";
  // The entry name differs in case, so no metadata is found. That negative result is cached like
  // any other.
  test::ZipBuilder().add("Fabric.mod.json", mod_json, test::ZipMethod::stored).write(jar);
  test::set_mtime(jar, 1'600'000'000'000);
  EXPECT_TRUE(scan_mod_jars(metadata, dir.path()).empty());

  test::ZipBuilder().add("fabric.mod.json", mod_json, test::ZipMethod::stored).write(jar);
  test::set_mtime(jar, 1'600'000'000'000);
  // The jar is a proper mod by now, but with the same size and time the cached "not a mod" still
  // stands until the time changes below.
  EXPECT_TRUE(scan_mod_jars(metadata, dir.path()).empty());
  test::set_mtime(jar, 1'600'000'002'000);
  EXPECT_EQ(ids(scan_mod_jars(metadata, dir.path())), std::vector<std::string>{"m"});
}

}  // namespace
}  // namespace tw::content
