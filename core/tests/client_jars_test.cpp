/*
 * Checks how launcher client jars are found by file name, matched to a game version and turned
 * into a list of supported versions. The tests of list_client_jars work on temporary folders,
 * while the alias tests pass ClientJar lists made by hand, so the paths in those need not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/jars.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;
using tw::client::ClientJar;

namespace {

std::vector<std::string> versions(const std::vector<ClientJar>& jars) {
  std::vector<std::string> out;
  for (const auto& j : jars) out.push_back(j.version);
  return out;
}

}  // namespace

// Byte order puts "1.21.10" before "1.21.3", since '1' sorts below '3', and the empty version
// taken from "tarnwick-client-.jar" comes first. The prefix and the ".jar" ending must match
// exactly, including case.
TEST(ClientJars, ListKeepsClientJarsSortedByVersionBytes) {
  tw::test::TempDir dir;
  for (const char* name : {"tarnwick-client-1.21.3.jar", "tarnwick-client-1.21.10.jar", "tarnwick-client-.jar",
                           "tarnwick-client-1.21.1.jar", "Tarnwick-client-1.21.4.jar", "tarnwick-client-1.21.5.zip",
                           "tarnwick-client-1.21.6.jar.disabled", "tarnwick-client.jar", "fabric-api-1.0.jar"})
    tw::test::write_file(dir / name, "jar");
  // A folder with a matching name counts as well.
  fs::create_directory(dir / "tarnwick-client-26.1.2.jar");

  auto jars = tw::client::list_client_jars(dir.path());
  EXPECT_EQ(versions(jars), (std::vector<std::string>{"", "1.21.1", "1.21.10", "1.21.3", "26.1.2"}));
  EXPECT_EQ(jars[2].path, dir / "tarnwick-client-1.21.10.jar");
}

// The byte 0xFF never occurs in UTF-8, so the version shows U+FFFD (EF BF BD) in its place. The
// path must keep the raw byte, or it would no longer name the file.
TEST(ClientJars, InvalidNameBytesReadAsReplacementCharacters) {
  tw::test::TempDir dir;
  tw::test::write_file(dir / std::string("tarnwick-client-1.\xff.jar"), "jar");
  auto jars = tw::client::list_client_jars(dir.path());
  ASSERT_EQ(jars.size(), 1u);
  EXPECT_EQ(jars[0].version, "1.\xEF\xBF\xBD");
  EXPECT_EQ(jars[0].path, dir / std::string("tarnwick-client-1.\xff.jar"));
}

TEST(ClientJars, MissingFolderGivesNoJars) {
  tw::test::TempDir dir;
  EXPECT_TRUE(tw::client::list_client_jars(dir / "missing").empty());
  tw::test::write_file(dir / "file", "x");
  EXPECT_TRUE(tw::client::list_client_jars(dir / "file").empty());
}

TEST(ClientJars, BundledJarFollowsAliases) {
  const std::vector<ClientJar> jars{{"1.21.1", "/r/a-1.21.1.jar"},
                                    {"1.21.10", "/r/a-1.21.10.jar"},
                                    {"1.21.8", "/r/a-1.21.8.jar"},
                                    {"1.21.8", "/r/b-1.21.8.jar"}};
  // "1.21.6" has no jar of its own and takes the one for 1.21.8, the first of the two listed.
  // "1.21 " matches nothing because of its trailing space.
  struct Case {
    const char* game;
    std::optional<fs::path> jar;
  } cases[] = {
      {"1.21", "/r/a-1.21.1.jar"},   {"1.21.1", "/r/a-1.21.1.jar"}, {"1.21.6", "/r/a-1.21.8.jar"},
      {"1.21.7", "/r/a-1.21.8.jar"}, {"1.21.9", "/r/a-1.21.10.jar"}, {"1.21.2", std::nullopt},
      {"1.21.3", std::nullopt},      {"1.21.0", std::nullopt},       {"1.21 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::client::bundled_client_jar(jars, c.game), c.jar) << c.game;
}

// An alias appears only when its target has a jar: "1.21.9" is left out because 1.21.10 is not in
// the list.
TEST(ClientJars, SupportedVersionsAppendAliasesInTableOrder) {
  const std::vector<ClientJar> jars{{"1.21.1", "/a"}, {"1.21.8", "/b"}};
  EXPECT_EQ(tw::client::supported_client_versions(jars),
            (std::vector<std::string>{"1.21.1", "1.21.8", "1.21", "1.21.6", "1.21.7"}));
  // Duplicate jars keep their duplicates; aliases are added once per row.
  const std::vector<ClientJar> twice{{"26.1.2", "/a"}, {"26.1.2", "/b"}};
  EXPECT_EQ(tw::client::supported_client_versions(twice),
            (std::vector<std::string>{"26.1.2", "26.1.2", "26.1", "26.1.1"}));
  EXPECT_TRUE(tw::client::supported_client_versions({}).empty());
}
