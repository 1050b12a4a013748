/*
 * Pins down how the version, asset and loader JSON readers turn text into records and what they
 * say when they refuse it. The tests build small documents, read them, and check either the fields
 * or the exact error text, line and column included. The helpers feed each other: one wraps JVM
 * arguments into a complete version document, and another turns a thrown error into a string that
 * can be compared. Since the columns are exact, changing a literal, even by a space, can shift the
 * expected position.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "version/records.hpp"

using namespace tw::version;

namespace {

// Runs the read and hands back the text of the tw::Error it throws. A read that succeeds yields
// "no error", so a missing failure shows up as a text mismatch. Exceptions of other types pass
// through and fail the test.
std::string error_of(const std::function<void()>& read) {
  try {
    read();
  } catch (const tw::Error& e) {
    return e.text();
  }
  return "no error";
}

// A version document with every required key; `extra` goes in first so a
// test can add or override keys (a repeated key is then a duplicate).
std::string version_doc(const std::string& extra) {
  // `extra` must be empty or end with a comma, because the "id" key follows it directly.
  return "{" + extra +
         R"("id":"1.21.1","mainClass":"net.minecraft.client.main.Main",)"
         R"("assetIndex":{"id":"17","sha1":"ab","size":3,"url":"u"},)"
         R"("downloads":{"client":{"sha1":"cd","size":4,"url":"c"}},)"
         R"("libraries":[],"type":"release"})";
}

// Takes a complete JSON array as text. The trailing comma joins it to the required keys that
// version_doc appends.
std::string with_args(const std::string& jvm) {
  return version_doc(R"("arguments":{"jvm":)" + jvm + "},");
}

// Only the start of the message; the reader appends the line and column after it.
const std::string kNoArgument = "data did not match any variant of untagged enum Argument";

}  // namespace

TEST(VersionRecords, ManifestShapes) {
  EXPECT_TRUE(read_manifest(R"({"latest":{"release":"x"},"versions":[]})").versions.empty());
  auto m = read_manifest(
      R"({"versions":[{"id":"1.21.1","type":"release","url":"u","sha1":"s","releaseTime":"t","x":1}]})");
  ASSERT_EQ(m.versions.size(), 1u);
  EXPECT_EQ(m.versions[0].release_time, "t");
  // The document is 13 characters long, so column 13 is the closing brace: a missing key is known
  // only once the object ends.
  EXPECT_EQ(error_of([] { read_manifest(R"({"latest":{}})"); }),
            "missing field `versions` at line 1 column 13");
}

// Absent `arguments` gives two empty lists, and either list may be missing by itself. For
// `javaVersion`, null means the same as absent, while null for `arguments` is an error, as
// ErrorTexts checks.
TEST(VersionRecords, VersionJsonDefaultsAndOptionals) {
  VersionJson v = read_version_json(version_doc(""));
  EXPECT_TRUE(v.arguments.game.empty());
  EXPECT_TRUE(v.arguments.jvm.empty());
  EXPECT_FALSE(v.java_version);
  EXPECT_EQ(v.asset_index.id, "17");
  EXPECT_EQ(v.downloads.client.size, 4u);

  v = read_version_json(version_doc(R"("arguments":{"game":["--demo"]},"javaVersion":null,)"));
  ASSERT_EQ(v.arguments.game.size(), 1u);
  EXPECT_TRUE(v.arguments.jvm.empty());
  EXPECT_FALSE(v.java_version);

  // 4294967295 is the largest 32-bit unsigned value; ErrorTexts checks that one more is refused.
  v = read_version_json(version_doc(R"("javaVersion":{"majorVersion":4294967295},)"));
  EXPECT_EQ(v.java_version->major_version, 4294967295u);
}

TEST(VersionRecords, ErrorTexts) {
  struct Case {
    std::string doc;
    std::string message;
  };
  // The column marks where reading stopped. In the "dup" case the second "id" key ends at column
  // 16, so the repeat is refused before its value is read. The plain document has 204 characters,
  // so after the added space the stray x sits at 206. "ID" is no repeat of "id", since keys are
  // case-sensitive, and it is skipped as unknown.
  const Case cases[] = {
      {version_doc(R"("arguments":null,)"),
       "invalid type: null, expected struct Arguments at line 1 column 17"},
      {R"({"id":"x","ID":"y"})", "missing field `mainClass` at line 1 column 19"},
      {R"({"mainClass":"m"})", "missing field `id` at line 1 column 17"},
      {version_doc(R"("id":"dup",)"), "duplicate field `id` at line 1 column 16"},
      {version_doc(R"("javaVersion":{"majorVersion":4294967296},)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 41"},
      {version_doc("") + " x", "trailing characters at line 1 column 206"},
      {R"(["1"])", "invalid length 1, expected struct VersionJson with 8 elements at line 1 column 5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { read_version_json(c.doc); }), c.message) << c.doc;
}

// Size must be a whole, non-negative number. A bad value is reported at its own end, a missing key
// at the closing brace.
TEST(VersionRecords, FileRefSizesAndPresence) {
  EXPECT_EQ(error_of([] { tw::record::read_json<FileRef>(R"({"sha1":"a","url":"u"})"); }),
            "missing field `size` at line 1 column 22");
  EXPECT_EQ(error_of([] { tw::record::read_json<FileRef>(R"({"size":1,"url":"u"})"); }),
            "missing field `sha1` at line 1 column 20");
  EXPECT_EQ(error_of([] { tw::record::read_json<FileRef>(R"({"sha1":"a","size":-1,"url":"u"})"); }),
            "invalid value: integer `-1`, expected u64 at line 1 column 21");
  EXPECT_EQ(error_of([] { tw::record::read_json<FileRef>(R"({"sha1":"a","size":1.5,"url":"u"})"); }),
            "invalid type: floating point `1.5`, expected u64 at line 1 column 22");
}

// An argument is either a plain string or an object with rules and a value, and that value is
// itself a string or a list of strings. Key order inside the object is free, unknown keys are
// skipped, and placeholders such as ${classpath} stay as written.
TEST(VersionRecords, ArgumentsKeepOrderAndForms) {
  const VersionJson v = read_version_json(with_args(
      R"(["-Xss1M",{"rules":[{"action":"allow","os":{"name":"osx"}}],"value":["-a","-b"],"extra":1},)"
      R"({"value":"-c","rules":[]},"${classpath}"])"));
  const auto& jvm = v.arguments.jvm;
  // Stops the test on a wrong count, since the lines below index up to 3.
  ASSERT_EQ(jvm.size(), 4u);
  EXPECT_EQ(std::get<std::string>(jvm[0].form), "-Xss1M");
  const Ruled& r = std::get<Ruled>(jvm[1].form);
  ASSERT_EQ(r.rules.size(), 1u);
  EXPECT_EQ(r.rules[0].os->name, "osx");
  EXPECT_EQ(std::get<std::vector<std::string>>(r.value.form),
            (std::vector<std::string>{"-a", "-b"}));
  EXPECT_EQ(std::get<std::string>(std::get<Ruled>(jvm[2].form).value.form), "-c");
  EXPECT_EQ(std::get<std::string>(jvm[3].form), "${classpath}");
}

// Whatever goes wrong inside an element, the caller sees one message saying that no form fitted.
// Even a precise fault, such as a repeated key or a rule without an action, is replaced by it.
TEST(VersionRecords, ArgumentsThatFitNoForm) {
  const char* bad[] = {
      R"([{"rules":[]}])",                                    // no value
      R"([[[],"x"]])",                                         // ruled form as an array
      R"([{"rules":[{"os":{}}],"value":"x"}])",                // rule without action
      R"([5])",
      R"([null])",
      R"([{"rules":[],"value":["a",1]}])",                    // value array holding a number
      R"([{"rules":[],"value":{"a":1}}])",
      R"([{"rules":[],"value":"a","rules":[]}])",             // key given twice
      R"([{"rules":[{"action":"allow","features":{"a":1}}],"value":"x"}])",
  };
  for (const char* jvm : bad) {
    const std::string text = error_of([&] { read_version_json(with_args(jvm)); });
    // Compares only the leading text, because the column differs from case to case.
    EXPECT_EQ(text.substr(0, kNoArgument.size()), kNoArgument) << jvm << " -> " << text;
  }
  // The place is where the held element ends.
  EXPECT_EQ(error_of([] { tw::record::read_json<std::vector<Argument>>("[\"a\", 5]"); }),
            kNoArgument + " at line 1 column 7");
  // Malformed text fails as malformed text, not as a union mismatch.
  EXPECT_EQ(error_of([] { tw::record::read_json<std::vector<Argument>>("[{\"rules\" 1}]"); }),
            "expected `:` at line 1 column 11");
}

TEST(VersionRecords, LibraryShapes) {
  auto read = [](const std::string& list) {
    return tw::record::read_json<std::vector<Library>>(list);
  };
  // A null `rules` reads as absent, but an empty list stays present and empty, so the two remain
  // distinguishable.
  auto l = read(R"([{"name":"a:b:1","url":"https://m/"},{"name":"c:d:2","rules":null},{"name":"e:f:3","rules":[]}])");
  EXPECT_FALSE(l[0].downloads);
  EXPECT_FALSE(l[0].rules);
  EXPECT_FALSE(l[0].sha1);
  EXPECT_FALSE(l[0].size);
  EXPECT_EQ(l[0].url, "https://m/");
  EXPECT_FALSE(l[1].rules);
  ASSERT_TRUE(l[2].rules);
  EXPECT_TRUE(l[2].rules->empty());

  // The repeated "x" is accepted and the last value, false, wins: feature names are map keys,
  // unlike the fixed keys of a record, where a repeat is an error.
  l = read(R"([{"name":"a","rules":[{"action":"allow","os":{"name":"linux","version":"^1"},"features":{"x":true,"x":false}}]}])");
  // Refers into `l`, so `l` must not be reassigned while `rule` is in use.
  const Rule& rule = l[0].rules->front();
  EXPECT_EQ(rule.os->name, "linux");
  EXPECT_FALSE(rule.os->arch);
  EXPECT_EQ(rule.features->at("x"), false);

  // A library's own rules report the precise fault, not the union text.
  EXPECT_EQ(error_of([&] { read(R"([{"name":"a","rules":[{"os":{}}]}])"); }),
            "missing field `action` at line 1 column 31");
  // The same kind of fault inside an argument's rules gives only the union text. Here the column,
  // 59, is the end of the string "y".
  EXPECT_EQ(error_of([&] { read(R"([{"name":"a","rules":[{"action":"allow","features":{"x":"y"}}]}])"); }),
            "invalid type: string \"y\", expected a boolean at line 1 column 59");
}

TEST(VersionRecords, AssetIndexAndLoaderRecords) {
  // Asset names are map keys too, so the second "a" replaces the first and one object remains.
  AssetIndex index = read_asset_index(
      R"({"map_to_resources":false,"objects":{"a":{"hash":"1","size":1},"a":{"hash":"2","size":2}}})");
  ASSERT_EQ(index.objects.size(), 1u);
  EXPECT_EQ(index.objects["a"].hash, "2");
  EXPECT_TRUE(read_asset_index(R"({"objects":{}})").objects.empty());

  // A loader may be an object or an array holding its fields in order, version and then stable.
  // The unknown "intermediary" key is skipped.
  auto list = read_loader_list(
      R"([{"loader":{"version":"0.16.9","stable":true},"intermediary":{}},{"loader":["0.17.0",false]}])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].loader.version, "0.17.0");
  EXPECT_FALSE(list[1].loader.stable);

  EXPECT_EQ(error_of([] { read_loader_list(R"([{"loader":{"version":"1"}}])"); }),
            "missing field `stable` at line 1 column 26");
  EXPECT_EQ(error_of([] { read_loader_list(R"([{"loader":{"version":"1","stable":"yes"}}])"); }),
            "invalid type: string \"yes\", expected a boolean at line 1 column 40");
  // The wrong outer type is noticed before any character is consumed, hence column 0.
  EXPECT_EQ(error_of([] { read_loader_list(R"({"loader":{}})"); }),
            "invalid type: map, expected a sequence at line 1 column 0");
  // An array form must hold every field; the short one is refused at its closing bracket, column
  // 16.
  EXPECT_EQ(error_of([] { read_loader_list(R"([{"loader":["1"]}])"); }),
            "invalid length 1, expected struct LoaderInfo with 2 elements at line 1 column 16");

  // A loader profile may leave out `arguments`, which then reads as empty lists.
  LoaderProfile p = read_loader_profile(
      R"({"id":"fabric-loader-0.16.9-1.21.1","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
      R"("libraries":[{"name":"net.fabricmc:fabric-loader:0.16.9","url":"https://maven.fabricmc.net/"}]})");
  EXPECT_EQ(p.libraries.size(), 1u);
  EXPECT_TRUE(p.arguments.game.empty());
}
