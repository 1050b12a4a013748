/*
 * Checks how JSON text from the catalogue becomes versions, files, dependencies, projects and
 * search hits, and what a failed read says. Bodies go to one of the readers, and the outcome is
 * compared field by field or, through `error_of`, with the whole error text. Those texts hold a
 * column counted from one, so one character more or less in a body shifts the expected number. The
 * last test builds `Version` values in memory and checks how a file and a release are chosen.
 */
#include "support/errors.hpp"
#include "modrinth/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "record/record.hpp"

namespace tw::modrinth {
namespace {

using tw::test::error_of;

const std::string kFile =
    R"({"url":"https://cdn/x.jar","filename":"x.jar","primary":true,"size":3,"hashes":{"sha1":"ab"}})";

// `extra` goes in after the closing bracket of `files`, so it must be empty or begin with a comma.
// The id sits at offset 7, which the map test relies on when it swaps `v1` for `v2`.
std::string version_with(const std::string& extra) {
  return R"({"id":"v1","project_id":"p1","version_number":"1.0","version_type":"release","files":[)" + kFile +
         "]" + extra + "}";
}

struct Case {
  std::string body;
  std::string message;
};

TEST(ModrinthRecords, VersionDefaultsAndNullForADefaultedField) {
  Version v = read_versions("[" + version_with("") + "]").at(0);
  EXPECT_TRUE(v.dependencies.empty());
  EXPECT_TRUE(v.game_versions.empty());
  EXPECT_TRUE(v.loaders.empty());
  ASSERT_EQ(v.files.size(), 1u);
  EXPECT_EQ(v.files[0].hashes.at("sha1"), "ab");
  // Leaving the field out gives an empty list, yet a null is refused. The column is that of the
  // last letter of `null`: 1 for the bracket, 180 for the version and 20 for `extra` make 201.
  EXPECT_EQ(error_of([&] { read_versions("[" + version_with(R"(,"dependencies":null)") + "]"); }),
            "invalid type: null, expected a sequence at line 1 column 201");
}

TEST(ModrinthRecords, ReadingFailuresNameTheFieldAndThePlace) {
  // The column tells where reading stopped: a missing field is reported at the closing brace of
  // its object, a repeated one at the end of the second key, and a surplus array element at its
  // first character. A record may also be an array in field order, which is why `[[1]]` asks for a
  // string and not for a struct.
  const std::vector<Case> cases = {
      // The first missing field in declaration order is named.
      {R"([{"project_id":"p","version_number":"1","version_type":"release"}])",
       "missing field `id` at line 1 column 65"},
      {R"([{"id":"v","project_id":"p","version_number":"1","version_type":"release","files":[{"url":"u","filename":"f","size":1,"hashes":{}}]}])",
       "missing field `primary` at line 1 column 130"},
      {R"([{"id":"a","id":"a"}])", "duplicate field `id` at line 1 column 15"},
      {R"([[1]])", "invalid type: integer `1`, expected a string at line 1 column 3"},
      {R"([["v","p","1","release"]])", "invalid length 4, expected struct Version with 8 elements at line 1 column 24"},
      {R"([["v","p","1","release",[],[],[],[],"x"]])", "trailing characters at line 1 column 37"},
      {"[] []", "trailing characters at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {R"([5])", "invalid type: integer `5`, expected struct Version at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { read_versions(c.body); }), c.message) << c.body;
}

TEST(ModrinthRecords, FileSizesAreWholeUnsignedNumbers) {
  // 48 characters come before the size, so `-1` ends at column 50 and the twenty digits of
  // 18446744073709551616 at column 68.
  auto file_with_size = [](const std::string& size) {
    return R"({"url":"u","filename":"f","primary":true,"size":)" + size + R"(,"hashes":{}})";
  };
  auto read_file = [](const std::string& body) { return record::read_json<VersionFile>(body); };
  EXPECT_EQ(read_file(file_with_size("18446744073709551615")).size, 18446744073709551615ull);
  // `-1` is an integer out of range, while the others are read as floating point and so have the
  // wrong type. `1e3` is refused though it is whole, and 2^64, one above the largest u64, is shown
  // as a rounded double.
  const std::vector<Case> cases = {
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 50"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 51"},
      {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 51"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 68"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { read_file(file_with_size(c.body)); }), c.message) << c.body;
}

TEST(ModrinthRecords, HashesKeepEveryKeyAndRefuseNull) {
  auto f = record::read_json<VersionFile>(
      R"({"url":"u","filename":"f","primary":false,"size":1,"hashes":{"md5":"1","sha1":"2","sha512":"3"}})");
  EXPECT_EQ(f.hashes.size(), 3u);
  EXPECT_EQ(f.hashes.at("md5"), "1");
  EXPECT_EQ(error_of([] {
              record::read_json<VersionFile>(R"({"url":"u","filename":"f","primary":false,"size":1,"hashes":{"sha1":null}})");
            }),
            "invalid type: null, expected a string at line 1 column 72");
}

TEST(ModrinthRecords, DependencyAndProjectPresence) {
  auto d = record::read_json<Dependency>(R"({"version_id":null,"dependency_type":"optional"})");
  EXPECT_FALSE(d.version_id);
  EXPECT_FALSE(d.project_id);
  EXPECT_EQ(error_of([] { record::read_json<Dependency>(R"({"project_id":"x"})"); }),
            "missing field `dependency_type` at line 1 column 18");
  EXPECT_EQ(error_of([] { record::read_json<Dependency>(R"(["a","b"])"); }),
            "invalid length 2, expected struct Dependency with 3 elements at line 1 column 9");

  // An unknown field such as `extra` is skipped with everything nested in it. `icon_url` accepts
  // null, while `description` may be absent but not null.
  auto p = read_projects(R"([{"icon_url":null,"id":"i","slug":"s","title":"T","project_type":"mod","extra":{"a":[1,{"b":null}]}}])");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].description, "");
  EXPECT_FALSE(p[0].icon_url);
  EXPECT_EQ(error_of([] { read_projects(R"([{"id":"i","slug":"s","title":"T","description":null,"project_type":"mod"}])"); }),
            "invalid type: null, expected a string at line 1 column 52");
}

TEST(ModrinthRecords, SearchHitDefaultsAndItsWrittenForm) {
  auto r = read_search_result(
      R"({"hits":[{"project_id":"p","slug":"s","title":"T","project_type":"mod"}],"offset":0,"limit":20,"total_hits":1})");
  EXPECT_EQ(record::write_json(r),
            R"({"hits":[{"project_id":"p","slug":"s","title":"T","description":"","icon_url":null,"downloads":0,)"
            R"("author":"","categories":[],"project_type":"mod","date_modified":""}],"offset":0,"limit":20,"total_hits":1})");
  EXPECT_EQ(error_of([] { read_search_result(R"({"hits":[],"offset":0,"limit":1,"total_hits":4294967296})"); }),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 55");
  EXPECT_EQ(error_of([] { read_search_result(R"({"hits":[],"offset":0,"total_hits":1})"); }),
            "missing field `limit` at line 1 column 37");
  // A hit may stop before its last, defaulted field.
  auto hit = record::read_json<SearchHit>(R"(["p","s","T","d",null,5,"a",[],"mod"])");
  EXPECT_EQ(hit.downloads, 5u);
  // Nine elements are enough because the tenth has a default; with eight the required
  // `project_type` is missing, and the message still counts all ten.
  EXPECT_EQ(error_of([] { record::read_json<SearchHit>(R"(["p","s","T","d",null,5,"a",[]])"); }),
            "invalid length 8, expected struct SearchHit with 10 elements at line 1 column 31");
}

TEST(ModrinthRecords, AVersionAsAnArrayOfFiveTakesTheDefaults) {
  auto v = read_versions(R"([["v","p","1","beta",[]]])").at(0);
  EXPECT_EQ(v.version_type, "beta");
  EXPECT_TRUE(v.files.empty());
  EXPECT_TRUE(v.loaders.empty());
}

TEST(ModrinthRecords, TheMapReplyKeepsTheLaterVersionOfARepeatedHash) {
  auto m = read_version_map(R"({"h":)" + version_with("") + R"(,"h":)" +
                            version_with("").replace(7, 2, "v2") + "}");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at("h").id, "v2");
  // A failure in any value fails the whole map.
  EXPECT_NE(error_of([] { read_version_map(R"({"a":{"id":"x"}})"); }), "no error");
}

TEST(ModrinthRecords, BytesThatAreNotUtf8FailOnlyOnTheBytePath) {
  // Read from bytes, the string with the stray byte fails at its closing quote, column 11. Read as
  // text, the byte becomes U+FFFD, whose UTF-8 form is EF BF BD.
  const std::string body = "{\"id\":\"v\xff\",\"project_id\":\"p\",\"version_number\":\"1\",\"version_type\":\"r\",\"files\":[]}";
  EXPECT_EQ(error_of([&] { read_versions("[" + body + "]"); }), "invalid unicode code point at line 1 column 11");
  Version v = read_version_text(body);
  EXPECT_EQ(v.id, "v\xEF\xBF\xBD");
  // A skipped value may hold anything.
  const std::string clean = "{\"x\":[\"\xff\"],\"id\":\"v\",\"project_id\":\"p\",\"version_number\":\"1\",\"version_type\":\"r\",\"files\":[]}";
  EXPECT_EQ(read_versions("[" + clean + "]").at(0).id, "v");
}

TEST(ModrinthRecords, TheFileAndVersionChoices) {
  Version v;
  EXPECT_EQ(primary_file(v), nullptr);
  // `b` wins over `c` as the first file marked primary, and with no mark left the first file of
  // the list is taken.
  v.files = {{"a", "a", false, 1, {}}, {"b", "b", true, 1, {}}, {"c", "c", true, 1, {}}};
  EXPECT_EQ(primary_file(v)->filename, "b");
  v.files[1].primary = v.files[2].primary = false;
  EXPECT_EQ(primary_file(v)->filename, "a");

  std::vector<Version> list(3);
  // The type is compared with case, so `Release` is no release and the first entry is the
  // fallback. The result points into `list`, which is why addresses are compared.
  list[0].version_type = "beta";
  list[1].version_type = "Release";
  list[2].version_type = "alpha";
  EXPECT_EQ(newest_release(list), &list[0]);
  list[2].version_type = "release";
  EXPECT_EQ(newest_release(list), &list[2]);
  EXPECT_EQ(newest_release({}), nullptr);
}

}  // namespace
}  // namespace tw::modrinth
