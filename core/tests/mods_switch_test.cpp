#include "content/switch.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/content_files.hpp"
#include "content/folder_views.hpp"
#include "support/env.hpp"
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
    // A NUL is shown escaped.
    const std::string shown = bad.find('\0') == std::string::npos ? std::string(base_name(bad)) : "a\\x00b.jar";
    EXPECT_EQ(test::error_of([&] { set_content_file_enabled(m.locks, "a", m.dir.path(), ContentKind::mod, bad, false); }),
              "bad file name: " + shown);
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

// What `body` gives in a child process with its own mount namespace, in
// which the folder `from` is bound onto the folder `onto`; "skip: {why}"
// when the child cannot have one. Nothing outside the child sees the mount.
std::string in_own_mount_namespace(const fs::path& from, const fs::path& onto,
                                   const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return std::string("skip: pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child < 0) return std::string("skip: fork: ") + std::strerror(errno);
  if (child == 0) {
    ::close(out[0]);
    std::string said;
    if (::unshare(CLONE_NEWNS) != 0) {
      said = std::string("skip: unshare: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      said = std::string("skip: mount: ") + std::strerror(errno);
    } else {
      try {
        said = body();
      } catch (const std::exception& e) {
        said = e.what();
      }
    }
    const char* at = said.data();
    std::size_t left = said.size();
    while (left > 0) {
      const ssize_t n = ::write(out[1], at, left);
      if (n <= 0) break;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// A folder pack that is a mount point cannot be renamed or moved by anyone
// (the system answers EBUSY): switching it or moving it to the Trash says
// so in a sentence, and the folder stays as it was.
TEST(ContentSwitch, AFolderPackThatIsAMountPointCannotBeMoved) {
  test::TempDir dir;
  const fs::path instance = dir / "instance";
  const fs::path bound = instance / "resourcepacks" / "Bound";
  fs::create_directories(bound);
  test::write_file(dir / "elsewhere" / "pack.mcmeta", "{}");
  test::write_file(dir / "elsewhere" / "pack.png", "png");
  test::ScopedEnv xdg("XDG_DATA_HOME", (dir / "share").string());
  const std::string said = in_own_mount_namespace(dir / "elsewhere", bound, [&] {
    instance::RecordLocks locks;
    std::string out = test::error_of([&] {
      set_content_file_enabled(locks, "instance", instance, ContentKind::resourcepack, "Bound", false);
    });
    out += "|" + test::error_of([&] { recycle_instance_file(instance, "resourcepacks", "Bound"); });
    instance::InstanceMeta meta;
    out += "|" + test::error_of([&] { remove_content_file(instance, meta, ContentKind::resourcepack, "Bound"); });
    std::error_code ec;
    out += fs::is_regular_file(bound / "pack.mcmeta", ec) ? "|still there" : "|gone";
    return out;
  });
  if (said.starts_with("skip: ")) GTEST_SKIP() << "no mount namespace of its own here (" << said << ")";
  EXPECT_EQ(said,
            "Bound is a mount point or in use by the system and cannot be moved.|"
            "Bound is a mount point or in use by the system and cannot be moved.|"
            "Bound is a mount point or in use by the system and cannot be moved.|still there");
  EXPECT_TRUE(fs::is_empty(bound));
  EXPECT_EQ(test::read_file(dir / "elsewhere" / "pack.png"), "png");
}

}  // namespace
}  // namespace tw::content
