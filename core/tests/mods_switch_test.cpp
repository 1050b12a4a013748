#include "content/switch.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/content_files.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;

struct Mods {
  instance::RecordLocks locks;
  test::TempDir dir;
  fs::path mods = dir / "mods";
  Mods() { fs::create_directories(mods); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(mods)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(ContentSwitch, RenamesOnAndOffAndRepliesTheNewName) {
  struct Case {
    std::string file;
    bool enabled;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a.jar", false, "a.jar.disabled"},
      {"a.jar.disabled", true, "a.jar"},
      {"a.jar.disabled.disabled", true, "a.jar.disabled"},
      {"a.jar.DISABLED", false, "a.jar.DISABLED.disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Mods m;
    test::write_file(m.mods / c.file, "x");
    EXPECT_EQ(set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, c.file, c.enabled), c.want);
    EXPECT_EQ(m.names(), std::vector<std::string>{c.want});
  }
}

TEST(ContentSwitch, AlreadyInTheWantedStateTouchesNothing) {
  Mods m;
  EXPECT_EQ(set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, "a.jar", true), "a.jar");
  EXPECT_EQ(set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, "b.jar.disabled", false), "b.jar.disabled");
  EXPECT_TRUE(m.names().empty());
}

// A rename onto the other name would destroy that file: with both names
// present, switching either way is refused and both files stay as they were.
TEST(ContentSwitch, BothNamesPresentRefusesEitherWay) {
  struct Case {
    std::string file;
    bool enabled;
  };
  for (const Case& c : {Case{"a.jar", false}, Case{"a.jar.disabled", true}}) {
    SCOPED_TRACE(c.file);
    Mods m;
    test::write_file(m.mods / "a.jar", "on");
    test::write_file(m.mods / "a.jar.disabled", "off");
    EXPECT_EQ(test::error_of([&] { set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, c.file, c.enabled); }),
              "Both a.jar and a.jar.disabled are in the folder; remove one of them first.");
    EXPECT_EQ(m.names(), (std::vector<std::string>{"a.jar", "a.jar.disabled"}));
    EXPECT_EQ(test::read_file(m.mods / "a.jar"), "on");
    EXPECT_EQ(test::read_file(m.mods / "a.jar.disabled"), "off");
  }
  // Anything holding the other name counts, a folder too.
  Mods m;
  test::write_file(m.mods / "b.jar", "on");
  fs::create_directories(m.mods / "b.jar.disabled");
  EXPECT_EQ(test::error_of([&] { set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, "b.jar", false); }),
            "Both b.jar and b.jar.disabled are in the folder; remove one of them first.");
  EXPECT_EQ(test::read_file(m.mods / "b.jar"), "on");
}

// An update switching its freshly downloaded build off writes over a stale
// file of the switched-off name instead of leaving the build switched on.
TEST(ContentSwitch, TheReplacingFormWritesOverTheOtherName) {
  Mods m;
  test::write_file(m.mods / "a.jar", "new");
  test::write_file(m.mods / "a.jar.disabled", "stale");
  EXPECT_EQ(set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, "a.jar", false, WhenTaken::replace),
            "a.jar.disabled");
  EXPECT_EQ(m.names(), std::vector<std::string>{"a.jar.disabled"});
  EXPECT_EQ(test::read_file(m.mods / "a.jar.disabled"), "new");
  EXPECT_EQ(test::error_of([&] {
              set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, "gone.jar", false, WhenTaken::replace);
            }).rfind("rename gone.jar: ", 0),
            0u);
}

TEST(ContentSwitch, RefusedNamesAndMissingFiles) {
  Mods m;
  test::write_file(m.dir / "outside.jar", "x");
  const std::vector<std::string> refused = {".disabled", "../outside.jar", "a\\b.jar",
                                            "c:d.jar",   "..",             std::string("a\0b.jar", 7)};
  for (const std::string& bad : refused) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(test::error_of([&] { set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, bad, false); }),
              "bad file name: " + std::string(base_name(bad)));
  }
  EXPECT_TRUE(fs::exists(m.dir / "outside.jar"));
  EXPECT_EQ(test::error_of([&] { set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, "gone.jar", false); })
                .rfind("rename gone.jar: ", 0),
            0u);
  // Resource packs live in their own folder.
  test::write_file(m.dir / "resourcepacks" / "p.zip", "x");
  EXPECT_EQ(set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::resourcepack, "p.zip", false), "p.zip.disabled");
  EXPECT_TRUE(fs::exists(m.dir / "resourcepacks" / "p.zip.disabled"));
}

// Another program may name a file with a C1 character (U+0085 here); it is
// switched and removed like any other.
TEST(ContentSwitch, ANameWithAC1CharacterSwitchesAndIsRemoved) {
  Mods m;
  const std::string name = "next\xc2\x85line.jar";
  test::write_file(m.mods / name, "x");
  EXPECT_EQ(set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, name, false), name + ".disabled");
  EXPECT_EQ(m.names(), std::vector<std::string>{name + ".disabled"});
  EXPECT_EQ(set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, name + ".disabled", true), name);
  EXPECT_EQ(m.names(), std::vector<std::string>{name});
  instance::InstanceMeta meta;
  meta.content["mods/" + name] = {};
  remove_content_file(m.dir.path(), meta, ContentKind::mod, name);
  EXPECT_TRUE(m.names().empty());
  EXPECT_TRUE(meta.content.empty());
}

}  // namespace
}  // namespace tw::content
