/*
 * Packs small Java runtimes into tar.gz and zip archives, unpacks them with unpack_java_archive
 * and checks what lands on disk. The good archives must yield a bin/java that find_java_home
 * locates, with links and file modes carried over. The hostile ones must throw Error and leave
 * nothing outside the unpack folder. Tests work in their own temporary folders, so the order in
 * which they run does not matter.
 */
#include "java/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "java/discovery.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/small_disk.hpp"

namespace tw::java {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

std::string run(const fs::path& program) { return test::command_output(program.string()); }

using test::tree;

TEST(JavaUnpack, TarGzKeepsTopFolderAndRunsJava) {
  test::TempDir dir;
  test::write_tar_gz(dir / "jre.tar.gz", test::fake_jre_entries("jdk-21.0.5+11-jre", "21.0.5"));
  unpack_java_archive(dir / "jre.tar.gz", dir / "out");

  const auto exe = find_java_home(dir / "out");
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, dir / "out" / "jdk-21.0.5+11-jre" / "bin" / "java");
  EXPECT_EQ(::access(exe->c_str(), X_OK), 0);
  EXPECT_EQ(run(*exe), "openjdk version 21.0.5\n");
  EXPECT_EQ(java_install_from_exe(*exe).version, "21.0.5");
  // The execute bits must come from each entry and not be given to the whole tree: 0111 covers
  // owner, group and others, and a data file such as lib/modules may have none of them.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out" / "jdk-21.0.5+11-jre" / "lib" / "modules").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST(JavaUnpack, InsideLinksAndSetIdBits) {
  test::TempDir dir;
  auto entries = test::fake_jre_entries("jre", "17.0.13");
  entries.push_back(TarEntry::file("jre/legal/java.base/LICENSE", "license"));
  // A symlink target counts from the link's own folder: jre/legal/java.xml plus
  // ../java.base/LICENSE is jre/legal/java.base/LICENSE. The ".." stays inside the unpack folder,
  // so the link has to be accepted.
  entries.push_back(TarEntry::symlink("jre/legal/java.xml/LICENSE", "../java.base/LICENSE"));
  // A hard link names its target from the archive's root, unlike the symlink above.
  entries.push_back(TarEntry::hardlink("jre/lib/modules.copy", "jre/lib/modules"));
  entries.push_back(TarEntry::file("jre/bin/tool", "#!/bin/sh\n", 04755));
  // An entry for the unpack folder itself comes first and must not be refused as an empty or
  // outside path.
  entries.insert(entries.begin(), TarEntry::dir("./"));
  test::write_tar_gz(dir / "jre.tar.gz", entries);
  unpack_java_archive(dir / "jre.tar.gz", dir / "out");

  EXPECT_EQ(test::read_file(dir / "out" / "jre" / "legal" / "java.xml" / "LICENSE"), "license");
  EXPECT_EQ(test::read_file(dir / "out" / "jre" / "lib" / "modules.copy"), "modules");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out" / "jre" / "bin" / "tool").c_str(), &st), 0);
  // 07000 masks set-user-id, set-group-id and sticky. The entry's 04755 must lose the 04000 and
  // still keep the owner's execute bit.
  EXPECT_EQ(st.st_mode & 07000, 0u);
  EXPECT_NE(st.st_mode & 0100, 0u);
}

TEST(JavaUnpack, ZipWithTopFolderAndModes) {
  test::TempDir dir;
  test::RawZipBuilder zip;
  zip.add({"jdk-21/bin/java", "#!/bin/sh\necho zip\n", 0100755});
  zip.add({"jdk-21/lib/jvm.cfg", "x", 0100644});
  // Mode 0 gives neither a file type nor permissions, and such an entry must not make the
  // unpacking fail.
  zip.add({"jdk-21/lib/modules", "x", 0});
  zip.add({"jdk-21/legal/", "", 040755});
  zip.add({"jdk-21/conf", "", 040755});  // a folder by its mode alone
  zip.add_symlink("jdk-21/lib/link.cfg", "jvm.cfg");
  zip.write(dir / "jre.zip");
  unpack_java_archive(dir / "jre.zip", dir / "out");

  const auto exe = find_java_home(dir / "out");
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, dir / "out" / "jdk-21" / "bin" / "java");
  EXPECT_EQ(run(*exe), "zip\n");
  EXPECT_TRUE(fs::is_directory(dir / "out" / "jdk-21" / "legal"));
  EXPECT_TRUE(fs::is_directory(dir / "out" / "jdk-21" / "conf"));
  // is_symlink looks at the link itself, so a copy of jvm.cfg in its place would fail here.
  EXPECT_TRUE(fs::is_symlink(dir / "out" / "jdk-21" / "lib" / "link.cfg"));
}

TEST(JavaUnpack, ExtensionDecidesTheFormat) {
  test::TempDir dir;
  // Only a lower-case "zip" extension reads as ZIP.
  test::write_tar_gz(dir / "jre.ZIP", test::fake_jre_entries("jre", "21"));
  unpack_java_archive(dir / "jre.ZIP", dir / "a");
  EXPECT_TRUE(find_java_home(dir / "a"));

  // The reverse case: ZIP content under a tar.gz name goes to the tar reader and is refused, since
  // the content is not used to pick the format.
  test::ZipBuilder().add("jre/bin/java", "x").write(dir / "jre.tar.gz");
  EXPECT_THROW(unpack_java_archive(dir / "jre.tar.gz", dir / "b"), Error);
  EXPECT_THROW(unpack_java_archive(dir / "missing.tar.gz", dir / "c"), Error);
  EXPECT_THROW(unpack_java_archive(dir / "missing.zip", dir / "d"), Error);
}

// One archive that must be refused. A case fills either tar or zip, and an empty tar selects the
// zip builder and the .zip name.
struct Hostile {
  std::string name;
  std::vector<TarEntry> tar;   // used when not empty
  test::RawZipBuilder zip;
};

TEST(JavaUnpack, RefusesEntriesLeavingTheFolder) {
  test::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  // The absolute path points into a real, writable folder, so a file that got through would show
  // up in the tree check below.
  const std::string abs = (outside / "abs").string();

  std::vector<Hostile> cases;
  // jre/.. cancels out and the second ".." climbs one level, so this would land in runtimes/x.
  cases.push_back({"tar ../x", {TarEntry::file("jre/../../x", "evil")}, {}});
  cases.push_back({"tar ..", {TarEntry::file("../outside/x", "evil")}, {}});
  cases.push_back({"tar absolute", {TarEntry::file(abs, "evil")}, {}});
  cases.push_back({"tar link out then through",
                   {TarEntry::symlink("jre/out", "../../outside"), TarEntry::file("jre/out/x", "evil")},
                   {}});
  cases.push_back({"tar absolute link then through",
                   {TarEntry::symlink("jre/out", outside.string()), TarEntry::file("jre/out/x", "evil")},
                   {}});
  // Read as text, a/.. is the unpack folder itself. On disk, a is a link to ".", so a/.. is the
  // parent, and b/outside/x would land in runtimes/outside/x.
  cases.push_back({"tar climbing after a name",
                   {TarEntry::symlink("a", "."), TarEntry::symlink("b", "a/.."), TarEntry::file("b/outside/x", "e")},
                   {}});
  // This link stays inside, and the file would land in jre/x. It is refused all the same, because
  // an entry's path may not pass through a link from the archive.
  cases.push_back({"tar inside link then through",
                   {TarEntry::dir("jre/"), TarEntry::symlink("jre/l", "."), TarEntry::file("jre/l/x", "e")},
                   {}});
  cases.push_back({"tar hard link out", {TarEntry::hardlink("jre/x", "../outside/secret")}, {}});
  {
    Hostile h{"zip ../x", {}, {}};
    h.zip.add("jre/../../x", "evil");
    cases.push_back(std::move(h));
  }
  {
    Hostile h{"zip absolute", {}, {}};
    h.zip.add(abs, "evil");
    cases.push_back(std::move(h));
  }
  {
    Hostile h{"zip link out then through", {}, {}};
    h.zip.add_symlink("jre/out", "../../outside").add("jre/out/x", "evil");
    cases.push_back(std::move(h));
  }
  test::write_file(outside / "secret", "s");

  for (auto& c : cases) {
    test::TempDir work;
    const fs::path archive = work / (c.tar.empty() ? "a.zip" : "a.tar.gz");
    if (c.tar.empty()) {
      c.zip.write(archive);
    } else {
      test::write_tar_gz(archive, c.tar);
    }
    // The unpack folder sits two levels down so "../.." stays inside `work`.
    EXPECT_THROW(unpack_java_archive(archive, work / "runtimes" / "temurin-21.partial"), Error) << c.name;
    // The single file "secret" makes the listing exact: an added file shows up as well as a
    // removed one.
    EXPECT_EQ(tree(outside), (std::vector<std::string>{"secret"})) << c.name;
    EXPECT_FALSE(fs::exists(work / "x")) << c.name;
    EXPECT_FALSE(fs::exists(work / "runtimes" / "x")) << c.name;
    EXPECT_FALSE(fs::exists(work / "runtimes" / "outside")) << c.name;
  }
}

// A runtime that fills the disk while it is unpacked names the file that
// did not fit, in both archive forms.
TEST(JavaUnpack, AFullDiskNamesTheFile) {
  test::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  // The archives lie in an ordinary temporary folder, so only the unpacked files use up the small
  // disk.
  test::TempDir dir;
  // 1 MiB against a disk of 256 KiB: the tiny jre/release before it fits, and jre/lib/modules
  // cannot.
  const std::string big = test::incompressible(1024 * 1024);
  test::write_tar_gz(dir / "jre.tar.gz", {TarEntry::file("jre/release", "x"), TarEntry::file("jre/lib/modules", big)});
  test::RawZipBuilder zip;
  zip.add({"jre/release", "x", 0100644}).add({"jre/lib/modules", big, 0100644});
  zip.write(dir / "jre.zip");
  for (const char* archive : {"jre.tar.gz", "jre.zip"}) {
    const fs::path out = disk / archive;
    try {
      unpack_java_archive(dir / archive, out);
      ADD_FAILURE() << archive << " fitted";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "write " + (out / "jre" / "lib" / "modules").string() + ": No space left on device")
          << archive;
    }
    // Frees the disk for the second archive, which would otherwise start on a full one and could
    // fail at an earlier file.
    fs::remove_all(out);
  }
}

}  // namespace
}  // namespace tw::java
