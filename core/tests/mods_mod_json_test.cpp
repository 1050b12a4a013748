#include "content/mod_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  test::JarBuilder("x", "1").mod_json("{\"id\": \"\xff\"}").write(dir / "bytes.jar");
  EXPECT_EQ(read_mod_json(dir / "bytes.jar"), std::nullopt);
  test::ZipBuilder().add("inner/fabric.mod.json", "{}").write(dir / "nested.jar");
  EXPECT_EQ(read_mod_json(dir / "nested.jar"), std::nullopt);
  test::write_file(dir / "text.jar", "text");
  EXPECT_EQ(read_mod_json(dir / "text.jar"), std::nullopt);
  EXPECT_EQ(read_mod_json(dir / "missing.jar"), std::nullopt);
}

}  // namespace
}  // namespace tw::content
