#include "setup/repair.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "support/fixtures.hpp"

namespace tw::setup {
namespace {

namespace fs = std::filesystem;

TEST(DamagedModJars, ListsWhatDoesNotReadAsAnArchiveInListingOrder) {
  test::TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods);
  test::JarBuilder("good", "1.0").write(mods / "good.jar");
  const std::string whole = test::JarBuilder("cut", "1.0").bytes();
  test::write_file(mods / "cut.jar", whole.substr(0, whole.size() - 30));  // central directory cut short
  test::write_file(mods / "empty.jar", "");
  test::write_file(mods / "notes.jar", "just some text, long enough to look for an end record in");
  fs::create_directories(mods / "folder.jar");
  ASSERT_EQ(::mkfifo((mods / "pipe.jar").c_str(), 0600), 0);  // must not block the scan
  fs::create_symlink(mods / "good.jar", mods / "link.jar");
  fs::create_symlink(mods / "gone", mods / "dangling.jar");
  test::write_file(mods / "CAPS.JAR", "text");
  test::write_file(mods / "off.jar.disabled", "text");
  test::write_file(mods / "readme.txt", "text");

  const std::set<std::string> damaged_names{"cut.jar", "empty.jar", "notes.jar", "folder.jar", "pipe.jar",
                                            "dangling.jar"};
  std::vector<std::string> expected;
  for (const auto& e : fs::directory_iterator(mods))
    if (damaged_names.contains(e.path().filename().string())) expected.push_back(e.path().filename().string());
  EXPECT_EQ(damaged_mod_jars(mods), expected);
}

TEST(DamagedModJars, NoJarsGiveNoneAndAMissingFolderFails) {
  test::TempDir dir;
  fs::create_directories(dir / "mods");
  EXPECT_EQ(damaged_mod_jars(dir / "mods"), std::vector<std::string>{});
  try {
    damaged_mod_jars(dir / "nothing");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "No such file or directory");
  }
}

}  // namespace
}  // namespace tw::setup
