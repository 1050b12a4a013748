/*
 * Checks how Java homes are recognised, searched for, described and listed, using small fake homes
 * in temporary folders. A path to the program is the common currency: `is_java_home` judges one,
 * `find_java_home` returns one, and `java_install_from_exe` turns one into a path with a version
 * taken from the `release` file. The listing and the Temurin lookup are tested on whole `runtimes`
 * folders, which mix valid homes with near misses. Most cases pass the Windows profile, so they
 * look for `java.exe` whatever system runs the tests.
 */
#include "java/discovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_tree.hpp"
#include "record/record.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"

namespace tw::java {
namespace {

namespace fs = std::filesystem;
using test::write_file;

const auto& windows = version::windows_profile();

// Returns the path of the program, not of the home, which is why tests compare it directly with
// what `find_java_home` gives. An empty `version` makes a home whose version reads as "unknown".
fs::path make_home(const fs::path& home, const std::string& version = "21.0.5") {
  return test::write_java_home(home, version, "java.exe");
}

struct LayoutCase {
  std::string name;
  std::vector<std::string> files;    // below the home
  std::vector<std::string> folders;  // below the home
  // The answer expected from `is_java_home`. It takes a program file, a `jvm.cfg` in `lib` or in a
  // known architecture's folder below it, and either `modules` or `rt.jar` as a file.
  bool home;
};

TEST(JavaDiscovery, HomeLayouts) {
  const std::vector<LayoutCase> cases = {
      {"complete", {"bin/java.exe", "lib/jvm.cfg", "lib/modules"}, {}, true},
      {"rt.jar instead of modules", {"bin/java.exe", "lib/jvm.cfg", "lib/rt.jar"}, {}, true},
      {"jvm.cfg only for aarch64", {"bin/java.exe", "lib/aarch64/jvm.cfg", "lib/modules"}, {}, true},
      {"jvm.cfg only for i386", {"bin/java.exe", "lib/i386/jvm.cfg", "lib/modules"}, {}, true},
      {"no jvm.cfg", {"bin/java.exe", "lib/modules"}, {}, false},
      {"jvm.cfg for another arch", {"bin/java.exe", "lib/sparc/jvm.cfg", "lib/modules"}, {}, false},
      {"modules is a folder", {"bin/java.exe", "lib/jvm.cfg"}, {"lib/modules"}, false},
      {"no exe", {"lib/jvm.cfg", "lib/modules"}, {}, false},
      {"exe is a folder", {"lib/jvm.cfg", "lib/modules"}, {"bin/java.exe"}, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // The content is a dummy: these cases turn on which files exist and whether they are files or
    // folders.
    for (const auto& f : c.files) write_file(dir / f, "x");
    for (const auto& f : c.folders) fs::create_directories(dir / f);
    EXPECT_EQ(is_java_home(dir / "bin" / "java.exe"), c.home) << c.name;
  }
}

TEST(JavaDiscovery, LinksAreFollowed) {
  test::TempDir dir;
  make_home(dir / "real");
  fs::create_directories(dir / "home" / "bin");
  fs::create_directories(dir / "home" / "lib");
  fs::create_symlink(dir / "real" / "bin" / "java.exe", dir / "home" / "bin" / "java.exe");
  fs::create_symlink(dir / "real" / "lib" / "jvm.cfg", dir / "home" / "lib" / "jvm.cfg");
  fs::create_symlink(dir / "real" / "lib" / "modules", dir / "home" / "lib" / "modules");
  EXPECT_TRUE(is_java_home(dir / "home" / "bin" / "java.exe"));
  fs::create_symlink(dir / "missing", dir / "home" / "lib" / "rt.jar");
  fs::remove(dir / "home" / "lib" / "modules");
  EXPECT_FALSE(is_java_home(dir / "home" / "bin" / "java.exe"));
}

TEST(JavaDiscovery, FindsHomeInFolderOrOneLevelDown) {
  test::TempDir dir;
  const auto direct = make_home(dir / "direct");
  const auto nested = make_home(dir / "nested" / "jdk-21");
  // Two levels below the searched folder, one more than the search goes, so `deep` gives nothing.
  make_home(dir / "deep" / "a" / "b");
  // The macOS bundle layout is the exception to the one-level limit: the home sits in
  // `Contents/Home` below `jdk`.
  write_file(dir / "mac" / "jdk" / "Contents" / "Home" / "bin" / "java.exe", "exe");
  write_file(dir / "mac" / "jdk" / "Contents" / "Home" / "lib" / "jvm.cfg", "x");
  write_file(dir / "mac" / "jdk" / "Contents" / "Home" / "lib" / "modules", "x");

  EXPECT_EQ(find_java_home(dir / "direct", windows), direct);
  EXPECT_EQ(find_java_home(dir / "nested", windows), nested);
  EXPECT_EQ(find_java_home(dir / "deep", windows), std::nullopt);
  EXPECT_EQ(find_java_home(dir / "mac", windows), dir / "mac" / "jdk" / "Contents" / "Home" / "bin" / "java.exe");
  EXPECT_EQ(find_java_home(dir / "missing", windows), std::nullopt);
  // The Linux runtime looks for `java`, not `java.exe`.
  EXPECT_EQ(find_java_home(dir / "direct"), std::nullopt);
  const auto linux_exe = test::write_java_home(dir / "linux" / "top", "17.0.13");
  EXPECT_EQ(find_java_home(dir / "linux"), linux_exe);
}

TEST(JavaDiscovery, VersionFromReleaseFile) {
  struct Case {
    std::string release;
    std::string version;
  };
  // The key must start its line in exact case, and the first match wins. All surrounding quotes
  // go, so `""1.8.0_432""` gives 1.8.0_432, but spaces stay, so ` 21 ` keeps both. A value that is
  // not valid UTF-8 counts as unknown.
  const std::vector<Case> cases = {
      {"JAVA_VERSION=\"21.0.5\"\n", "21.0.5"},
      {"IMPLEMENTOR=\"x\"\r\nJAVA_VERSION=\"17.0.13\"\r\nOTHER=1\r\n", "17.0.13"},
      {"JAVA_VERSION=\"\"\"1.8.0_432\"\"", "1.8.0_432"},
      {"JAVA_VERSION= 21 \n", " 21 "},
      {"  JAVA_VERSION=\"21.0.5\"\n", "unknown"},
      {"java_version=\"21\"\n", "unknown"},
      {"JAVA_VERSION=\"21\"\nJAVA_VERSION=\"22\"\n", "21"},
      {"IMPLEMENTOR=x\n", "unknown"},
      {"JAVA_VERSION=\"\xff\"\n", "unknown"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto exe = make_home(dir / "home", "");
    write_file(dir / "home" / "release", c.release);
    EXPECT_EQ(java_install_from_exe(exe).version, c.version) << c.release;
  }
  test::TempDir dir;
  EXPECT_EQ(java_install_from_exe(make_home(dir / "home", "")).version, "unknown");
}

TEST(JavaDiscovery, InstallPathIsAbsoluteAndFolded) {
  test::TempDir dir;
  make_home(dir / "home");
  // `lib/.././bin` folds to `bin`, and the home for the `release` lookup must come out the same as
  // with the plain path.
  const auto exe = dir / "home" / "lib" / ".." / "." / "bin" / "java.exe";
  const auto install = java_install_from_exe(exe);
  EXPECT_EQ(install.path, dir / "home" / "bin" / "java.exe");
  EXPECT_EQ(install.version, "21.0.5");

  // Nothing needs to exist at this path: it is completed from the current directory and still
  // gives an install.
  const auto relative = java_install_from_exe("bin/java.exe");
  EXPECT_EQ(relative.path, fs::current_path() / "bin" / "java.exe");

  // Neither spelling names a `bin` folder above the program, so no home can be derived from it.
  for (const char* bad : {"java.exe", "/java.exe"}) {
    try {
      java_install_from_exe(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "java.exe must be inside <home>/bin") << bad;
    }
  }
}

TEST(JavaDiscovery, RuntimesSortedByVersionDescending) {
  test::TempDir data;
  const auto runtimes = data / "runtimes";
  // The `runtimes` folder does not exist yet; that is an empty list and not an error.
  EXPECT_TRUE(list_java_runtimes(data.path(), windows).empty());

  make_home(runtimes / "a" / "jdk", "17.0.13");
  make_home(runtimes / "b", "1.8.0_432");
  make_home(runtimes / "c" / "jre", "");
  make_home(runtimes / "d", "21.0.5");
  make_home(runtimes / "e", "8.0.1");
  make_home(runtimes / "temurin-21.partial" / "jdk", "21.0.5");
  make_home(runtimes / "f" / "a" / "b", "11.0.1");     // two levels down
  write_file(runtimes / "OpenJDK21U-jre.tar.gz", "x");  // a left-over archive

  const auto list = list_java_runtimes(data.path(), windows);
  std::vector<std::string> versions;
  for (const auto& j : list) versions.push_back(j.version);
  // Versions compare as text, not as numbers: `u` sorts above `8`, `8` above `2`, and `17` above
  // `1.8` because `7` is greater than `.`. Hence 8.0.1 comes before 21.0.5. The home two levels
  // down and the archive file are missing from the list.
  EXPECT_EQ(versions, (std::vector<std::string>{"unknown", "8.0.1", "21.0.5", "21.0.5", "17.0.13", "1.8.0_432"}));

  // Equal versions keep the listing order.
  std::vector<fs::path> listed;
  // The order of a directory listing is not fixed, so the test asks the same platform for it
  // instead of assuming that `d` comes first.
  for (const auto& e : platform::list_directory(runtimes)) {
    if (e.name == "d" || e.name == "temurin-21.partial") listed.push_back(e.name);
  }
  ASSERT_EQ(listed.size(), 2u);
  auto owner = [&](const JavaInstall& j) {
    // The first path component below `runtimes`, for example `temurin-21.partial` for
    // `temurin-21.partial/jdk/bin/java.exe`.
    return j.path.lexically_relative(runtimes).begin()->string();
  };
  EXPECT_EQ(owner(list[2]), listed[0].string());
  EXPECT_EQ(owner(list[3]), listed[1].string());
}

TEST(JavaDiscovery, TemurinJdkNames) {
  test::TempDir data;
  const auto runtimes = data / "runtimes";
  EXPECT_EQ(find_temurin_jdk(data.path(), 25, windows), std::nullopt);
  // Each name misses by one detail: nothing after the major, a longer number (250), a capital
  // letter, and a `-` where `+` or `.` must follow. All hold a valid home, so the name alone rules
  // them out.
  for (const char* name : {"temurin-jdk-25", "temurin-jdk-250+1", "Temurin-jdk-25+36", "temurin-jdk-25-1"})
    make_home(runtimes / name / "jdk", "25.0.0");
  EXPECT_EQ(find_temurin_jdk(data.path(), 25, windows), std::nullopt);

  fs::create_directories(runtimes / "temurin-jdk-25.0.0+1");  // no home: passed over
  const auto exe = make_home(runtimes / "temurin-jdk-25+36" / "jdk-25+36", "25+36");
  const auto found = find_temurin_jdk(data.path(), 25, windows);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, exe);
  EXPECT_EQ(found->version, "25+36");
  EXPECT_EQ(find_temurin_jdk(data.path(), 21, windows), std::nullopt);

  test::TempDir dotted;
  // Here a `.` follows the major, and the home is the runtime folder itself, with no folder in
  // between.
  make_home(dotted / "runtimes" / "temurin-jdk-25.0.1+8", "25.0.1");
  EXPECT_EQ(find_temurin_jdk(dotted.path(), 25, windows)->version, "25.0.1");
}

TEST(JavaDiscovery, RuntimeEntryJson) {
  const std::vector<JavaRuntimeEntry> entries = {
      runtime_entry({"/r/a/bin/java", "21.0.5+11"}),
      runtime_entry({"/r/b/bin/java", "1.8.0_432"}),
      runtime_entry({"/r/c/bin/java", "unknown"}),
      runtime_entry({"/r/caf\xff/bin/java", "17"}),
  };
  // The old scheme 1.8 gives major 8, and a version without a number gives null. The byte `\xff`
  // is not valid UTF-8 and becomes U+FFFD, written as EF BF BD; that last piece is an ordinary
  // literal because a raw string would not process the escapes.
  EXPECT_EQ(record::write_json(entries),
            R"([{"version":"21.0.5+11","major":21,"path":"/r/a/bin/java"},)"
            R"({"version":"1.8.0_432","major":8,"path":"/r/b/bin/java"},)"
            R"({"version":"unknown","major":null,"path":"/r/c/bin/java"},)"
            "{\"version\":\"17\",\"major\":17,\"path\":\"/r/caf\xEF\xBF\xBD/bin/java\"}]");
}

}  // namespace
}  // namespace tw::java
