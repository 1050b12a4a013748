/*
 * Pins what read_mod_json accepts as a jar's metadata: a JSON object in a root-level
 * fabric.mod.json, with raw control characters tolerated inside strings. Everything else, from
 * broken JSON to a missing file, gives an empty optional instead of an error.
 */
#include "content/mod_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "record/json_value.hpp"

#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;

TEST(ReadModJson, TheRootObjectOrNothing) {
  test::TempDir dir;
  test::JarBuilder("sodium", "0.5.8").write(dir / "mod.jar");
  const auto doc = read_mod_json(dir / "mod.jar");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->at("id"), "sodium");
  // Fabric metadata is an object; any other JSON value is none.
  test::JarBuilder("x", "1").mod_json("[1, 2]").write(dir / "list.jar");
  EXPECT_EQ(read_mod_json(dir / "list.jar"), std::nullopt);
  test::JarBuilder("x", "1").mod_json("{not json").write(dir / "bad.jar");
  EXPECT_EQ(read_mod_json(dir / "bad.jar"), std::nullopt);
  // The byte 0xFF never occurs in UTF-8, so the text is refused even though its JSON structure is
  // sound.
  test::JarBuilder("x", "1").mod_json("{\"id\": \"\xff\"}").write(dir / "bytes.jar");
  EXPECT_EQ(read_mod_json(dir / "bytes.jar"), std::nullopt);
  // The entry name has to match from the root of the archive; the same file name inside a folder
  // does not count.
  test::ZipBuilder().add("inner/fabric.mod.json", "{}").write(dir / "nested.jar");
  EXPECT_EQ(read_mod_json(dir / "nested.jar"), std::nullopt);
  test::write_file(dir / "text.jar", "text");
  EXPECT_EQ(read_mod_json(dir / "text.jar"), std::nullopt);
  EXPECT_EQ(read_mod_json(dir / "missing.jar"), std::nullopt);
}

// Raw control characters inside strings are taken as the game's loader
// takes them; nothing else is relaxed.
TEST(ReadModJson, RawControlCharactersInsideStringsOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> name;  // none: refused
  };
  // Most refused texts also hold a raw newline in a string, so tolerating that must not let a
  // second fault through, such as a trailing comma, a comment or a byte order mark.
  const std::vector<Case> cases = {
      {"{\"name\": \"a\nb\"}", "a\nb"},
      {"{\"name\": \"a\tb\r\x01\"}", "a\tb\r\x01"},
      {"{\"na\tme\": 1, \"name\": \"\\n\"}", "\n"},
      {"{\"skipped\": [\"x\ny\"], \"name\": \"n\"}", "n"},
      {"{\"name\": \"a\nb\",}", std::nullopt},
      {"{\"name\": \"a\nb\" // note\n}", std::nullopt},
      {"\xEF\xBB\xBF{\"name\": \"a\nb\"}", std::nullopt},
      {"{\"name\": \"a\nb}", std::nullopt},
      {"{\"name\": \"\\q\"}", std::nullopt},
      {"{\"name\": \x01\"a\"}", std::nullopt},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::JarBuilder("x", "1").mod_json(c.text).write(dir / "mod.jar");
    const auto doc = read_mod_json(dir / "mod.jar");
    // Stops here on a mismatch, because the next step dereferences the optional.
    ASSERT_EQ(doc.has_value(), c.name.has_value());
    if (c.name) {
      EXPECT_EQ(doc->at("name"), *c.name);
    }
    // JarReader has to accept and refuse the same texts as read_mod_json.
    EXPECT_EQ(JarReader::open_file(dir / "mod.jar").mod_json_value().has_value(), c.name.has_value());
  }
  // Other readers stay strict.
  EXPECT_THROW(record::parse_json("\"a\nb\""), Error);
}

}  // namespace
}  // namespace tw::content
