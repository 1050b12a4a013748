/*
 * Checks how an InstanceSpec is written to and read from instance.json, and how indexed_file
 * describes a file on disk. One sample spec and its exact text serve as the base: tests write the
 * spec and compare bytes, or alter the text and compare the reader's message. Each test works in
 * its own temporary folder, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "instance/launch_description.hpp"
#include "instance_test_support.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tw::instance;
using namespace tw::instance::test;

// Must stay in step with kSpecText. The quotes in the second classpath entry need escaping in
// JSON, and the two index entries cover a known sha1 and none.
InstanceSpec sample_spec() {
  InstanceSpec s;
  s.name = "demo";
  s.minecraft = "1.21.4";
  s.version_type = "release";
  s.fabric_loader = "0.16.9";
  s.java = fs::path("/data/runtimes/java-21/bin/java");
  s.java_version = "21.0.5";
  s.main_class = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  s.classpath = {"/data/libraries/a.jar", "/data/libraries/b \"q\".jar"};
  s.game_jar = fs::path("/data/versions/1.21.4/1.21.4.jar");
  s.jvm_args = {"-Djava.library.path=${natives_directory}"};
  s.game_args = {"--username", "${auth_player_name}"};
  s.asset_index = "19";
  s.index = {{fs::path("/data/assets/indexes/19.json"), 1234, 1700000000000,
              std::string("da39a3ee5e6b4b0d3255bfef95601890afd80709")},
             {fs::path("/data/libraries/a.jar"), 5, 0, std::nullopt}};
  return s;
}

// The second index entry has no sha1 key at all, since an empty one is left out and not written as
// null. The index stands last, which with_index and the cut in the invalid cases rely on.
constexpr const char* kSpecText =
    R"({"name":"demo","minecraft":"1.21.4","version_type":"release","fabric_loader":"0.16.9","java":"/data/runtimes/java-21/bin/java","java_version":"21.0.5","main_class":"net.fabricmc.loader.impl.launch.knot.KnotClient","classpath":["/data/libraries/a.jar","/data/libraries/b \"q\".jar"],"game_jar":"/data/versions/1.21.4/1.21.4.jar","jvm_args":["-Djava.library.path=${natives_directory}"],"game_args":["--username","${auth_player_name}"],"asset_index":"19","index":[{"path":"/data/assets/indexes/19.json","size":1234,"mtime_ms":1700000000000,"sha1":"da39a3ee5e6b4b0d3255bfef95601890afd80709"},{"path":"/data/libraries/a.jar","size":5,"mtime_ms":0}]})";

std::string read_error(const fs::path& dir) {
  return error_of([&] { return read_instance_spec(dir); });
}

// kSpecText with its index list replaced.
std::string with_index(const std::string& index) {
  // Everything from the index key on is cut, so the closing brace has to be added again. The
  // opening quote in the search keeps it from stopping inside "asset_index".
  std::string s = kSpecText;
  const auto at = s.find(R"("index":[)");
  return s.substr(0, at) + R"("index":)" + index + "}";
}

}  // namespace

TEST(InstanceSpec, WritesCompactGoldenAndRoundTripsToSameBytes) {
  TempDir dir;
  write_instance_spec(dir.path(), sample_spec());
  EXPECT_EQ(read_file(dir / "instance.json"), kSpecText);

  const InstanceSpec back = read_instance_spec(dir.path());
  EXPECT_EQ(back, sample_spec());
  write_instance_spec(dir.path(), back);
  EXPECT_EQ(read_file(dir / "instance.json"), kSpecText);
}

TEST(InstanceSpec, NullAndAbsentSha1BothWriteWithoutKeyAndUnknownKeysDrop) {
  TempDir dir;
  // The first entry has a null sha1 and an unknown key; the second has no sha1 and its keys in
  // another order. Both must come out as the same text. Inserting at 1 puts the legacy key just
  // behind the opening brace.
  write_file(dir / "instance.json",
             with_index(R"([{"path":"/a","size":1,"mtime_ms":2,"sha1":null,"extra":1},{"mtime_ms":2,"size":1,"path":"/a"}])")
                 .insert(1, R"("legacy":[null],)"));
  const InstanceSpec s = read_instance_spec(dir.path());
  ASSERT_EQ(s.index.size(), 2u);
  EXPECT_FALSE(s.index[0].sha1);
  EXPECT_FALSE(s.index[1].sha1);

  write_instance_spec(dir.path(), s);
  EXPECT_EQ(read_file(dir / "instance.json"),
            with_index(R"([{"path":"/a","size":1,"mtime_ms":2},{"path":"/a","size":1,"mtime_ms":2}])"));
}

TEST(InstanceSpec, InvalidDescriptionsGiveReaderTextAlone) {
  // The comma before the key goes too, so what is left is valid JSON that lacks only the index.
  const std::string without_index = std::string(kSpecText).substr(0, std::string(kSpecText).find(R"(,"index")")) + "}";
  // Columns count from 1 and point at the last byte read. Without the index the closing brace is
  // byte 452, so 451 bytes come before it; `,"index":` takes 9 more and null 4, which gives column
  // 464. Any change to kSpecText's length moves these numbers. An empty index is accepted, a null
  // one is not.
  test::expect_read_errors("instance.json", {
      {without_index, "missing field `index` at line 1 column 452"},
      {with_index("[]"), "no error"},
      {with_index("null"), "invalid type: null, expected a sequence at line 1 column 464"},
      {with_index(R"([{"path":"/a","size":1}])"), "missing field `mtime_ms` at line 1 column 483"},
      {with_index(R"([7])"), "invalid type: integer `7`, expected struct IndexedFile at line 1 column 462"},
      {std::string(kSpecText).replace(1, 14, R"("name":null)"),
       "invalid type: null, expected a string at line 1 column 12"},
      {std::string(kSpecText).insert(1, R"("name":"x",)"), "duplicate field `name` at line 1 column 18"},
      {std::string(kSpecText) + " \n\t{}", "trailing characters at line 2 column 2"},
      {"7", "invalid type: integer `7`, expected struct InstanceSpec at line 1 column 1"},
  }, read_instance_spec);
}

TEST(InstanceSpec, MissingFileTellsToInstall) {
  TempDir dir;
  EXPECT_EQ(read_error(dir.path()), "no instance.json in " + dir.path().string() +
                                        "; install it first: No such file or directory");
}

TEST(InstanceSpec, NonUtf8PathFailsWriteAndKeepsOldFile) {
  TempDir dir;
  write_instance_spec(dir.path(), sample_spec());
  InstanceSpec bad = sample_spec();
  // The byte C3 opens a two-byte UTF-8 sequence, and "(" cannot continue it.
  bad.classpath.push_back(fs::path("/lib/\xc3("));
  EXPECT_EQ(error_of([&] { write_instance_spec(dir.path(), bad); }),
            "path contains invalid UTF-8 characters");
  // The bad path must be found before the old file is replaced, and no half-written file may stay
  // beside it.
  test::expect_only_file(dir.path(), "instance.json", kSpecText);
}

TEST(InstanceSpec, IndexedFileTakesSizeAndTimeFollowingLinks) {
  TempDir dir;
  write_file(dir / "lib.jar", "12345", 1700000000123);
  fs::create_symlink(dir / "lib.jar", dir / "link.jar");

  // The entry keeps the path of the link, while the 5 bytes and the time are those of lib.jar
  // behind it.
  const IndexedFile e = indexed_file(dir / "link.jar", "abc");
  EXPECT_EQ(e.path, dir / "link.jar");
  EXPECT_EQ(e.size, 5u);
  EXPECT_EQ(e.mtime_ms, 1700000000123u);
  EXPECT_EQ(e.sha1, "abc");

  // One day before the epoch: the unsigned field takes 0 where a plain conversion would wrap to a
  // huge time.
  write_file(dir / "old.jar", "x", -86'400'000);
  EXPECT_EQ(indexed_file(dir / "old.jar", std::nullopt).mtime_ms, 0u);
}

TEST(InstanceSpec, IndexedFileOfMissingFileSaysMissing) {
  TempDir dir;
  EXPECT_EQ(error_of([&] { return indexed_file(dir / "gone.jar", std::nullopt); }),
            "missing " + (dir / "gone.jar").string() + ": No such file or directory");
}
