/*
 * Checks the decisions made on version data once it is read: which rules apply on a platform, how
 * arguments are flattened, and how library names become keys and file paths. It also covers
 * checksum text, Java version strings and the options file seeded for a first run. Rules and
 * arguments are written as JSON and go through the real record reader, so a change in that reader
 * can break these tests too. Most tests are tables of input and expected result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "version/rules.hpp"

using namespace tw::version;

namespace {

// Throws if the JSON is not a valid rule list, which fails the calling test.
std::vector<Rule> rules(const std::string& json) {
  return tw::record::read_json<std::vector<Rule>>(json);
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tw::Error& e) {
    return e.text();
  }
  return "no error";
}

}  // namespace

// An empty list allows. Otherwise the answer starts as no, and the last matching rule decides:
// allow followed by a disallow for windows ends in no, the reverse order in yes. A rule matches
// only if its name, arch and features all do, so windows with arm64 fails here. Names and actions
// are case-sensitive, while "x86_64" and "amd64" both match this profile.
TEST(VersionRules, RulesAllowOnWindows) {
  struct Case {
    const char* rules;
    bool custom_resolution;
    bool allowed;
  };
  const Case cases[] = {
      {"[]", true, true},
      {R"([{"action":"allow","os":{"name":"osx"}}])", true, false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", true, false},
      {R"([{"action":"disallow"},{"action":"allow","os":{"name":"windows"}}])", true, true},
      {R"([{"action":"allow","os":{"arch":"x86"}}])", true, false},
      {R"([{"action":"allow","os":{"arch":"x86_64"}}])", true, true},
      {R"([{"action":"allow","os":{"name":"windows","arch":"amd64"}}])", true, true},
      {R"([{"action":"allow","os":{"name":"Windows"}}])", true, false},
      {R"([{"action":"allow","os":{"name":"windows","arch":"arm64"}}])", true, false},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", true, false},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", true, true},
      {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true, true},
      {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", false, false},
      {R"([{"action":"allow","features":{}}])", false, true},
      {R"([{"action":"Allow"}])", true, false},
  };
  // Two cases share the same rule text and differ only in custom_resolution, so the failure
  // message prints both.
  for (const auto& c : cases)
    EXPECT_EQ(rules_allow(rules(c.rules), c.custom_resolution, windows_profile()), c.allowed)
        << c.rules << " custom_resolution=" << c.custom_resolution;
}

TEST(VersionRules, LinuxProfileTakesLinuxRules) {
  const auto natives = rules(
      R"([{"action":"allow","os":{"name":"linux"}}])");
  EXPECT_TRUE(rules_allow(natives, true, linux_profile()));
  EXPECT_FALSE(rules_allow(natives, true, windows_profile()));
  EXPECT_FALSE(rules_allow(rules(R"([{"action":"allow","os":{"name":"windows"}}])"), true,
                           linux_profile()));
  EXPECT_EQ(linux_profile().natives, "natives-linux");
  EXPECT_EQ(linux_profile().java_program, "java");
}

// A ruled argument with a list value is spliced in place as separate elements, and a refused one
// leaves nothing behind. Placeholders are not filled in at this stage.
TEST(VersionRules, FlattenKeepsOrderAndSkipsDisallowed) {
  const auto args = tw::record::read_json<std::vector<Argument>>(
      R"(["--username","${auth_player_name}",)"
      R"({"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],"value":["--width","${resolution_width}"]},)"
      R"({"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"-XstartOnFirstThread"},)"
      R"({"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"-Dwin"},"--end"])");
  EXPECT_EQ(flatten_arguments(args, true, windows_profile()),
            (std::vector<std::string>{"--username", "${auth_player_name}", "--width",
                                      "${resolution_width}", "-Dwin", "--end"}));
  // Without a custom resolution the width pair drops out, and on Linux so does "-Dwin", leaving
  // three elements.
  EXPECT_EQ(flatten_arguments(args, false, linux_profile()),
            (std::vector<std::string>{"--username", "${auth_player_name}", "--end"}));
}

// The key leaves out the version, so two versions of one library share a key, but it keeps a
// fourth part such as natives-windows. Anything from "@" on is cut, and with five parts only the
// first two count.
TEST(VersionRules, LibraryKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"net.fabricmc:fabric-loader:0.16.9", "net.fabricmc:fabric-loader"},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows", "org.lwjgl:lwjgl:natives-windows"},
      {"group:artifact", "group:artifact"},
      {"group:artifact:1.0", "group:artifact"},
      {"group:artifact:2.0@jar", "group:artifact"},
      {"a:b:c:d:e", "a:b"},
      {"plain@zip", "plain"},
      {"a::1", "a:"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(library_key(name), key) << name;
}

// Dots in the group become folders, while the version keeps its dots. The text after "@" is the
// extension, jar by default, and a fourth part is added to the file name: a.b:c:1:x@zip ends in
// c-1-x.zip.
TEST(VersionRules, MavenPaths) {
  const std::pair<const char*, const char*> good[] = {
      {"net.fabricmc:fabric-loader:0.16.9",
       "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"},
      {"a.b:c:1:x@zip", "a/b/c/1/c-1-x.zip"},
      {"a:b:c@zip", "a/b/c/b-c.zip"},
      {"a.b.c:d:1", "a/b/c/d/1/d-1.jar"},
  };
  for (const auto& [coordinate, path] : good) EXPECT_EQ(maven_path(coordinate), path);
  EXPECT_EQ(error_of([] { maven_path("a:b"); }), "bad maven coordinate: a:b");
  // The message shows the coordinate with its extension already cut off.
  EXPECT_EQ(error_of([] { maven_path("a:b@zip"); }), "bad maven coordinate: a:b");
  EXPECT_EQ(error_of([] { maven_path("a:b:c:d:e"); }), "bad maven coordinate: a:b:c:d:e");
}

// Takes the first word of the text, in lower case, and accepts it only if it is exactly 40 hex
// digits. Unicode spaces separate words too: C2 A0 is the no-break space in UTF-8.
TEST(VersionRules, Sha1Files) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
  const std::string lower = "0123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(parse_sha1_hex(upper + "\n"), lower);
  EXPECT_EQ(parse_sha1_hex("\xC2\xA0\t " + lower + "  fabric-loader.jar\n"), lower);
  EXPECT_EQ(parse_sha1_hex(lower + "\xC2\x85" "x"), lower);  // next line ends the word
  // The rejected words are 39 digits, 41 digits, and 40 characters with one that is not hex.
  EXPECT_FALSE(parse_sha1_hex(lower.substr(1)));
  EXPECT_FALSE(parse_sha1_hex(lower + "0"));
  EXPECT_FALSE(parse_sha1_hex("g" + lower.substr(1)));
  EXPECT_FALSE(parse_sha1_hex(" \n\t "));
  EXPECT_FALSE(parse_sha1_hex(""));
}

// The target folder does not exist beforehand, so the call has to create both levels.
TEST(VersionRules, FirstRunOptions) {
  tw::test::TempDir dir;
  const auto folder = dir / "a" / "b";
  write_first_run_options(folder);
  const std::string seeded = tw::test::read_file(folder / "options.txt");
  EXPECT_EQ(seeded,
            "onboardAccessibility:false\ntutorialStep:none\nskipMultiplayerWarning:true\n"
            "joinedFirstServer:true\n");
  EXPECT_EQ(seeded.size(), 96u);

  // An options file that is already there must survive unchanged, or a later call would wipe the
  // player's settings.
  tw::test::write_file(folder / "options.txt", "fov:1.0");
  write_first_run_options(folder);
  EXPECT_EQ(tw::test::read_file(folder / "options.txt"), "fov:1.0");
}

// A leading "1." is the old numbering, where the second number counts: 1.8.0_432 gives 8. A bare
// "1" therefore has no answer, and neither does 4294967296, which is one too large for 32 bits.
TEST(VersionRules, JavaMajorVersions) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"21.0.5+11", 21},   {"1.8.0_432", 8},   {"unknown", std::nullopt}, {"17", 17},
      {"1", std::nullopt}, {"1.x", std::nullopt}, {"", std::nullopt},    {"4294967296", std::nullopt},
      {"25-ea", 25},       {"1.9+1", 9},       {"+21", std::nullopt},
  };
  for (const auto& [text, major] : cases) EXPECT_EQ(java_major_version(text), major) << text;
}
