/*
 * Checks the storage scan, the report and the cleanup on a real directory tree in a temporary
 * folder. SetUp plants shared game files, two instances that use some of them, logs of different
 * ages, and links to a second folder outside. The tests change the tree, scan it or clean it, and
 * compare the result with what is on disk. File sizes differ within a group, so a byte total helps
 * to show which files were counted. Some tests pick groups by index, so the order versions,
 * libraries, assets, java, logs matters.
 */
#include "cleaner/cleaner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "files/data_dir.hpp"
#include "instance/launch_description.hpp"
#include "instance/meta.hpp"
#include "record/record.hpp"
#include "support/fixtures.hpp"

namespace tw::cleaner {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Milliseconds: 24 * 60 * 60 * 1000. The 64-bit type matters, since 40 days are 3'456'000'000 ms,
// more than a 32-bit int holds.
constexpr std::int64_t kDay = 86'400'000;

std::int64_t days_ago(int n) { return system_clock().unix_ms() - n * kDay; }

// Every regular file below `root` (links not followed), relative.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  // The iterator does not descend into linked folders by default, but is_regular_file follows a
  // link to a file, so links need their own test. Without it the link libraries/org/canary.jar
  // would be counted.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->is_symlink()) out.insert(fs::relative(it->path(), root).string());
  return out;
}

std::uint64_t bytes_below(const fs::path& root) {
  std::uint64_t n = 0;
  for (const auto& rel : files_below(root)) n += fs::file_size(root / rel);
  return n;
}

// A data directory with two installed instances: "alpha" on Minecraft
// 1.21.4 with Fabric and the bundled Java 21, "beta" on the fast Java with a
// game jar in a folder named in another letter case than on disk.
struct Cleaner : ::testing::Test {
  test::TempDir root;
  fs::path data = root / "data";
  test::TempDir outside;

  void write_meta(const std::string& id, const std::string& minecraft, const std::string& loader, bool fast) {
    auto meta = instance::new_instance_meta(id, id, minecraft, loader, "blank", 2048, std::nullopt);
    meta.fast_java = fast;
    fs::create_directories(files::instance_dir(data, id));
    instance::write_instance_meta(files::instance_dir(data, id), meta);
  }

  void write_spec(const std::string& id, instance::InstanceSpec spec) {
    spec.name = id;
    instance::write_instance_spec(files::instance_dir(data, id), spec);
  }

  void SetUp() override {
    const fs::path v = data / "versions", l = data / "libraries", a = data / "assets", r = data / "runtimes";
    write_file(v / "1.21.4" / "1.21.4.jar", std::string(100, 'j'));
    write_file(v / "1.21.4" / "1.21.4.json", std::string(10, 'v'));
    write_file(v / "fabric-loader-0.16.9-1.21.4" / "fabric-loader-0.16.9-1.21.4.json", std::string(20, 'f'));
    // Differs from the folder above only in letter case, yet no instance keeps it: its 5 bytes are
    // part of the expected 405.
    write_file(v / "FABRIC-LOADER-0.16.9-1.21.4" / "x.json", std::string(5, 'x'));
    write_file(v / "oldpack" / "oldpack.jar", std::string(300, 'o'));
    write_file(v / "1.16.5" / "1.16.5.jar", std::string(400, 'p'));
    // A loose file directly in versions belongs to no version folder and is not listed, while the
    // loose archive in runtimes is.
    write_file(v / "stray.txt", std::string(7, 's'));
    write_file(l / "com" / "a" / "a.jar", std::string(50, 'a'));
    write_file(l / "com" / "old" / "old.jar", std::string(60, 'b'));
    write_file(l / "org" / "b" / "b.jar", std::string(70, 'c'));
    write_file(a / "indexes" / "17.json", std::string(30, 'i'));
    write_file(a / "indexes" / "5.json", std::string(8, 'i'));
    write_file(a / "objects" / "ab" / "abcd", std::string(11, 'o'));
    write_file(a / "objects" / "cd" / "cdef", std::string(13, 'o'));
    write_file(r / "temurin-21" / "jdk-21" / "bin" / "java", std::string(90, 'r'));
    write_file(r / "temurin-17" / "bin" / "java", std::string(80, 'r'));
    write_file(r / "jdk-25.0.1" / "bin" / "java", std::string(85, 'r'));
    write_file(r / "temurin-8.tar.gz", std::string(33, 'z'));

    write_meta("alpha", "1.21.4", "0.16.9", false);
    instance::InstanceSpec alpha;
    alpha.minecraft = "1.21.4";
    alpha.java = r / "temurin-21" / "jdk-21" / "bin" / "java";
    alpha.classpath = {l / "com" / "a" / "a.jar"};
    alpha.game_jar = v / "1.21.4" / "1.21.4.jar";
    alpha.asset_index = "17";
    // The index file on disk holds only filler, so this list is what keeps ab/abcd. cd/cdef is in
    // neither instance's list and counts as unused.
    alpha.index = {{a / "objects" / "ab" / "abcd", 11, 0, std::nullopt}};
    write_spec("alpha", alpha);
    const fs::path alpha_dir = files::instance_dir(data, "alpha");
    // Both files named latest.log are 40 days old and still expected to stay; the archive between
    // them has the same age and goes.
    write_file(alpha_dir / "logs" / "latest.log", std::string(3, 'l'), days_ago(40));
    write_file(alpha_dir / "logs" / "2024-01-01-1.log.gz", std::string(15, 'l'), days_ago(40));
    write_file(alpha_dir / "logs" / "sub" / "latest.log", std::string(4, 'l'), days_ago(40));
    write_file(alpha_dir / "logs" / "today.log", std::string(6, 'l'));
    // One day inside the 30-day limit, so the time the test itself takes cannot tip it over.
    write_file(alpha_dir / "crash-reports" / "crash-29.txt", std::string(12, 'c'), days_ago(29));
    write_file(alpha_dir / "crash-reports" / "sub" / "crash-40.txt", std::string(9, 'c'), days_ago(40));

    write_meta("beta", "1.20.1", "", true);
    instance::InstanceSpec beta;
    beta.minecraft = "1.20.1";
    // A Java outside the data directory keeps none of the bundled runtimes, so temurin-17 stays
    // unused.
    beta.java = "/usr/lib/jvm/java-17/bin/java";
    beta.classpath = {l / "org" / "b" / "b.jar"};
    // The folder on disk is oldpack. If the scan compared letter case here, its 300 bytes would be
    // listed as unused.
    beta.game_jar = v / "OldPack" / "OldPack.jar";
    beta.asset_index = "17";
    write_spec("beta", beta);

    // Canaries outside the data directory, reached only through links.
    write_file(outside / "lib" / "canary.jar", "keep");
    write_file(outside / "version" / "canary.jar", "keep");
    write_file(outside / "runtime" / "bin" / "java", "keep");
    write_file(outside / "logs" / "old.log", "keep", days_ago(90));
    fs::create_directory_symlink(outside / "lib", l / "com" / "linked");
    fs::create_directory_symlink(outside / "version", v / "linked");
    fs::create_directory_symlink(outside / "runtime", r / "linked");
    fs::create_directory_symlink(outside / "logs", alpha_dir / "crash-reports" / "linked");
    fs::create_symlink(outside / "lib" / "canary.jar", l / "org" / "canary.jar");
  }

  // The total is measured, not written out, because the instances' own JSON files count towards
  // it. It is taken at the call, so call this after changing the tree and before a cleanup.
  std::string golden(const std::string& groups, const std::string& note) {
    return R"({"groups":[)" + groups + R"(],"total_bytes":)" + std::to_string(bytes_below(data)) +
           R"(,"note":)" + note + "}";
  }
};

TEST_F(Cleaner, ReportsTheFiveGroups) {
  // The sums are versions 400 + 5, libraries 60, assets 8 + 13, java 80 + 33 and logs 15 + 9. The
  // 85 bytes of jdk-25.0.1 are not in java because beta uses the fast Java.
  const std::string expected = golden(
      R"({"id":"versions","label":"Old Minecraft versions","detail":"Game files for versions no instance uses","bytes":405,"files":2},)"
      R"({"id":"libraries","label":"Unused libraries","detail":"Libraries of old Minecraft, Fabric and Java versions","bytes":60,"files":1},)"
      R"({"id":"assets","label":"Unused game assets","detail":"Sounds and languages only old versions used","bytes":21,"files":2},)"
      R"({"id":"java","label":"Unused Java","detail":"Java versions no instance needs","bytes":113,"files":2},)"
      R"({"id":"logs","label":"Old logs and crash reports","detail":"Older than 30 days","bytes":24,"files":2})",
      "null");
  EXPECT_EQ(record::write_json(storage_report(data)), expected);
}

TEST_F(Cleaner, AnInstanceNotInstalledLeavesOnlyTheLogs) {
  // One instance without this file is enough to drop all four shared groups: what it needs is
  // unknown, so nothing shared can be called unused.
  fs::remove(files::instance_dir(data, "beta") / "instance.json");
  const std::string expected = golden(
      R"({"id":"logs","label":"Old logs and crash reports","detail":"Older than 30 days","bytes":24,"files":2})",
      R"("beta is not installed yet, so shared game files were not checked.")");
  EXPECT_EQ(record::write_json(storage_report(data)), expected);

  // Nothing shared can go, whatever is chosen.
  const std::uint64_t freed = run_cleanup(data, {"versions", "libraries", "assets", "java", "logs"});
  // 15 + 9, the two old files of alpha. The cleanup applies the same rule as the report, so naming
  // a group that was left out has no effect.
  EXPECT_EQ(freed, 24u);
  EXPECT_TRUE(fs::exists(data / "versions" / "1.16.5" / "1.16.5.jar"));
}

TEST_F(Cleaner, WithoutInstancesEverySharedFileIsListed) {
  // Having no instances differs from having one that is not installed: nothing is needed, so the
  // shared files are listed and there is no note.
  fs::remove_all(data / "instances");
  const CleanupScan scan = scan_cleanup(data);
  ASSERT_EQ(scan.groups.size(), 5u);
  EXPECT_FALSE(scan.note);
  std::vector<std::size_t> counts;
  for (const auto& g : scan.groups) counts.push_back(g.files.size());
  // Every version folder's files (not the loose file, not the link), every
  // library and asset, every runtime with the loose archive, no logs.
  EXPECT_EQ(counts, (std::vector<std::size_t>{6, 3, 4, 4, 0}));
}

TEST_F(Cleaner, TheFastJavaIsKeptOnlyWhileAnInstanceUsesIt) {
  auto java_files = [&] {
    std::set<std::string> out;
    const CleanupScan scan = scan_cleanup(data);
    // Group 3 is java. The scan runs anew on each call, so a changed meta shows.
    for (const auto& f : scan.groups[3].files) out.insert(fs::relative(f.path, data).string());
    return out;
  };
  EXPECT_EQ(java_files(), (std::set<std::string>{"runtimes/temurin-17/bin/java", "runtimes/temurin-8.tar.gz"}));
  // Rewriting the meta is enough; beta's spec stays as it was.
  write_meta("beta", "1.20.1", "", false);
  EXPECT_TRUE(java_files().contains("runtimes/jdk-25.0.1/bin/java"));
}

TEST_F(Cleaner, RemovesExactlyTheChosenFilesAndPrunes) {
  const std::set<std::string> before = files_below(data);
  // Naming logs twice must not count its files twice.
  const std::uint64_t freed = run_cleanup(data, {"versions", "libraries", "assets", "java", "logs", "logs"});
  EXPECT_EQ(freed, 405u + 60 + 21 + 113 + 24);

  std::set<std::string> gone;
  for (const auto& f : before)
    if (!fs::exists(data / f)) gone.insert(f);
  EXPECT_EQ(gone, (std::set<std::string>{
                      "versions/1.16.5/1.16.5.jar",
                      "versions/FABRIC-LOADER-0.16.9-1.21.4/x.json",
                      "libraries/com/old/old.jar",
                      "assets/indexes/5.json",
                      "assets/objects/cd/cdef",
                      "runtimes/temurin-17/bin/java",
                      "runtimes/temurin-8.tar.gz",
                      "instances/alpha/logs/2024-01-01-1.log.gz",
                      "instances/alpha/crash-reports/sub/crash-40.txt",
                  }));
  // Emptied shared folders go, deepest first; a folder with a link stays.
  EXPECT_FALSE(fs::exists(data / "versions" / "1.16.5"));
  EXPECT_FALSE(fs::exists(data / "libraries" / "com" / "old"));
  EXPECT_FALSE(fs::exists(data / "runtimes" / "temurin-17"));
  EXPECT_FALSE(fs::exists(data / "assets" / "objects" / "cd"));
  EXPECT_TRUE(fs::is_directory(data / "libraries" / "com"));
  EXPECT_TRUE(fs::is_directory(data / "versions"));
  // The instances' own folders are not pruned.
  EXPECT_TRUE(fs::is_directory(data / "instances" / "alpha" / "crash-reports" / "sub"));

  // Nothing reached through a link was touched.
  EXPECT_EQ(files_below(outside.path()), (std::set<std::string>{"lib/canary.jar", "version/canary.jar",
                                                                 "runtime/bin/java", "logs/old.log"}));
  EXPECT_TRUE(fs::is_symlink(data / "libraries" / "org" / "canary.jar"));
}

TEST_F(Cleaner, NoChosenGroupRemovesNothingButStillPrunes) {
  // Pruning has to start at deeper, as its parent becomes empty only once that is gone.
  fs::create_directories(data / "libraries" / "empty" / "deeper");
  fs::create_directories(data / "assets" / "objects" / "ff");
  const std::set<std::string> before = files_below(data);
  EXPECT_EQ(run_cleanup(data, {}), 0u);
  // Ids are matched by exact case, so Logs is not logs, and an unknown id is ignored without an
  // error.
  EXPECT_EQ(run_cleanup(data, {"Logs", "everything"}), 0u);
  EXPECT_EQ(files_below(data), before);
  EXPECT_FALSE(fs::exists(data / "libraries" / "empty"));
  EXPECT_FALSE(fs::exists(data / "assets" / "objects" / "ff"));
  EXPECT_TRUE(fs::is_directory(data / "assets" / "objects"));
}

// A shared folder that is itself a link is neither walked nor pruned.
TEST_F(Cleaner, ASharedFolderThatIsALinkIsLeftAlone) {
  // No instance needs this object, so following the link would list it as unused. The empty folder
  // beside it does the same for pruning.
  write_file(outside / "objects" / "ee" / "eeee", "keep");
  fs::create_directories(outside / "objects" / "empty");
  // The real folder has to go first, as a link cannot be created where something already exists.
  fs::remove_all(data / "assets" / "objects");
  fs::create_directory_symlink(outside / "objects", data / "assets" / "objects");
  const auto scan = scan_cleanup(data);
  ASSERT_EQ(scan.groups[2].id, "assets");
  EXPECT_EQ(scan.groups[2].files.size(), 1u);  // the unused index alone
  run_cleanup(data, {"assets"});
  EXPECT_TRUE(fs::exists(outside / "objects" / "ee" / "eeee"));
  EXPECT_TRUE(fs::is_directory(outside / "objects" / "empty"));
}

// Reached through a link to it, the data directory is cleaned as itself.
TEST_F(Cleaner, ADataDirectoryReachedThroughALinkIsCleaned) {
  // The link lies beside data, not in it. The path given is followed, while links inside the
  // directory are not, as the canary check shows.
  fs::create_directory_symlink(data, root / "via-link");
  EXPECT_GT(run_cleanup(root / "via-link", {"versions"}), 0u);
  EXPECT_FALSE(fs::exists(data / "versions" / "1.16.5"));
  EXPECT_TRUE(fs::exists(outside / "version" / "canary.jar"));
}

TEST(PathKey, ComparesLowerCasedWithForwardSlashes) {
  // Lower-casing reaches beyond ASCII: Ä becomes ä.
  EXPECT_EQ(path_key("C:\\Data\\Versions\\ÄB"), "c:/data/versions/äb");
  // A byte that is not valid UTF-8 becomes U+FFFD, whose UTF-8 form is ef bf bd.
  EXPECT_EQ(path_key(std::string("a\xff", 2)), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace tw::cleaner
