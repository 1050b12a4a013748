/*
 * Tests how settings files and the resource pack folder travel between an instance and the shared
 * copy in the data folder. Push copies from instance to shared, pull copies the other way, and
 * start_syncing settles what happens when a key is switched on. Each test lays out both sides with
 * write_file, runs one or more of these calls, and compares whole trees, so a stray file shows up
 * as well as a missing one. Keys are handled in the order given, and an error stops the call with
 * the earlier keys already copied.
 */
#include "files/synced.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "files_test_support.hpp"
#include "support/clock.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Every file and link below `root`, by relative path.
std::map<std::string, std::string> tree(const fs::path& root) { return test::tree(root, test::Folders::left_out); }

// The paths are only computed here; a folder comes into being when a test or the code under test
// writes to it. Each test gets a fresh fixture and so its own temporary folder, which lets the
// tests check that something was not created.
class SyncedTest : public testing::Test {
 protected:
  fs::path data() const { return tmp_.path() / "data"; }
  fs::path shared() const { return synced_dir(data()); }
  fs::path inst() const { return instance_dir(data(), "alpha"); }
  fs::path other() const { return instance_dir(data(), "beta"); }

  test::TempDir tmp_;
};

TEST(SyncedPath, KnownKeysAndUnknownOnes) {
  const std::pair<const char*, const char*> known[] = {
      {"options", "options.txt"},       {"servers", "servers.dat"},
      {"resourcepacks", "resourcepacks"}, {"commands", "command_history.txt"},
      {"hotbars", "hotbar.nbt"},
  };
  for (const auto& [key, path] : known) EXPECT_EQ(synced_path(key), fs::path(path)) << key;
  // Keys match exactly: another case, an empty key, the file name in place of the key, and a path
  // that climbs out of the folder are each refused.
  for (const char* key : {"Options", "", "options.txt", "../options"}) {
    EXPECT_EQ(error_of([&] { (void)synced_path(key); }),
              std::string("unknown synced setting ") + key);
  }
  // A refusal shows what it echoes with its control characters escaped.
  EXPECT_EQ(error_of([&] { (void)synced_path("a\x1b[2Jb\u202e"); }), "unknown synced setting a\\x1b[2Jb\\u202e");
}

TEST_F(SyncedTest, PullWithoutASharedCopyLeavesTheInstanceAlone) {
  write_file(inst() / "options.txt", "mine");
  // A missing shared copy is passed over without an error, for single files and for the folder key
  // alike. The pull must not leave an empty shared folder behind either, which the last check
  // covers.
  pull_synced(data(), inst(), {"options", "servers", "resourcepacks"});
  EXPECT_EQ(tree(inst()), (std::map<std::string, std::string>{{"options.txt", "mine"}}));
  EXPECT_FALSE(fs::exists(shared()));
}

TEST_F(SyncedTest, SingleFilesReplaceTheTargetAndCreateFolders) {
  write_file(inst() / "options.txt", "fov:90");
  write_file(inst() / "hotbar.nbt", "nbt");
  // The shared folder does not exist before this push, which has to make it.
  push_synced(data(), inst(), {"options", "hotbars"});
  EXPECT_EQ(tree(shared()),
            (std::map<std::string, std::string>{{"hotbar.nbt", "nbt"}, {"options.txt", "fov:90"}}));

  // Same size, other content: a single file is copied all the same.
  write_file(other() / "options.txt", "fov:70");
  // Both texts are six bytes long, so a comparison by size, as used for resource packs, would
  // wrongly keep fov:70.
  pull_synced(data(), other(), {"options"});
  EXPECT_EQ(tree(other()), (std::map<std::string, std::string>{{"options.txt", "fov:90"}}));

  // Pulling into an instance folder that does not exist yet makes it.
  const fs::path fresh = instance_dir(data(), "fresh");
  pull_synced(data(), fresh, {"hotbars"});
  EXPECT_EQ(tree(fresh), (std::map<std::string, std::string>{{"hotbar.nbt", "nbt"}}));
}

// Only the top level is merged. A file that exists on both sides is copied when the sizes differ
// and kept when they match; a subfolder that exists on both sides is left as it is, and one that
// is missing is copied whole.
TEST_F(SyncedTest, ResourcePackFoldersMergeBySizeAndNeverDelete) {
  write_file(shared() / "resourcepacks" / "shared-only.zip", "S");
  write_file(shared() / "resourcepacks" / "same-size.zip", "AAAA");
  write_file(shared() / "resourcepacks" / "other-size.zip", "AAA");
  write_file(shared() / "resourcepacks" / "sub" / "a.png", "old");
  write_file(inst() / "resourcepacks" / "same-size.zip", "BBBB");
  write_file(inst() / "resourcepacks" / "other-size.zip", "BBBBB");
  write_file(inst() / "resourcepacks" / "new.zip", "N");
  write_file(inst() / "resourcepacks" / "sub" / "a.png", "newer");
  write_file(inst() / "resourcepacks" / "sub" / "b.png", "b");
  write_file(inst() / "resourcepacks" / "newsub" / "deep" / "c.png", "c");
  // Kept to prove that a push leaves its source untouched, and as the base for what the pull
  // should give.
  const auto instance_before = tree(inst());

  push_synced(data(), inst(), {"resourcepacks"});
  // same-size.zip stays AAAA because both sides have 4 bytes, while other-size.zip goes from 3 to
  // 5 bytes and is replaced. Under sub, a.png stays old although its size differs, and b.png does
  // not arrive, because sub was already there. newsub was not, so it comes with its nested file.
  EXPECT_EQ(tree(shared()), (std::map<std::string, std::string>{
                                {"resourcepacks/shared-only.zip", "S"},
                                {"resourcepacks/same-size.zip", "AAAA"},
                                {"resourcepacks/other-size.zip", "BBBBB"},
                                {"resourcepacks/new.zip", "N"},
                                {"resourcepacks/sub/a.png", "old"},
                                {"resourcepacks/newsub/deep/c.png", "c"},
                            }));
  EXPECT_EQ(tree(inst()), instance_before);

  // Only shared-only.zip is new to the instance. same-size.zip keeps BBBB here while the shared
  // side keeps AAAA: equal sizes are never reconciled, in either direction.
  pull_synced(data(), inst(), {"resourcepacks"});
  auto expected = instance_before;
  expected["resourcepacks/shared-only.zip"] = "S";
  EXPECT_EQ(tree(inst()), expected);
}

TEST_F(SyncedTest, PushOntoAFileWhereTheSharedFolderShouldBeCopiesNothing) {
  write_file(shared() / "resourcepacks", "a file");
  write_file(inst() / "resourcepacks" / "a.zip", "a");
  // The error names the path in the way, and the file there is neither removed nor replaced.
  EXPECT_EQ(error_of([&] { push_synced(data(), inst(), {"resourcepacks"}); }),
            (shared() / "resourcepacks").string() + " is a file, not a folder");
  EXPECT_EQ(tree(shared()), (std::map<std::string, std::string>{{"resourcepacks", "a file"}}));
}

TEST_F(SyncedTest, ListOrderDecidesWhichKeyFails) {
  write_file(inst() / "options.txt", "o");
  write_file(inst() / "servers.dat", "s");
  // Keys are not checked up front: options is copied before bogus is looked up, and it stays
  // copied after the failure. servers comes later in the list and is not reached.
  EXPECT_EQ(error_of([&] { push_synced(data(), inst(), {"options", "bogus", "servers"}); }),
            "unknown synced setting bogus");
  EXPECT_EQ(tree(shared()), (std::map<std::string, std::string>{{"options.txt", "o"}}));
}

TEST_F(SyncedTest, AFailedFileCopyNamesTheSourceAndEndsTheWalk) {
  // A folder where the file should go cannot be written over.
  write_file(inst() / "resourcepacks" / "pack.zip", "p");
  fs::create_directories(shared() / "resourcepacks" / "pack.zip");
  write_file(inst() / "servers.dat", "s");
  // The message carries the source path, although the obstacle is at the destination. The servers
  // key after it is given up too, so a failed push can leave the shared side partly updated.
  EXPECT_EQ(error_of([&] { push_synced(data(), inst(), {"resourcepacks", "servers"}); }),
            "copy " + (inst() / "resourcepacks" / "pack.zip").string() + ": Is a directory");
  EXPECT_FALSE(fs::exists(shared() / "servers.dat"));

  // A FIFO is never opened as a file that could block the copy.
  fs::create_directories(other() / "resourcepacks");
  // Opening a FIFO for reading normally waits until some writer opens it, so a careless copy would
  // hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((other() / "resourcepacks" / "pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { push_synced(data(), other(), {"resourcepacks"}); }),
            "copy " + (other() / "resourcepacks" / "pipe.zip").string() + ": not a regular file");
}

TEST_F(SyncedTest, LinksAreNeitherFollowedNorCopied) {
  write_file(tmp_.path() / "outside" / "secret.txt", "secret");
  fs::create_directories(inst() / "resourcepacks");
  fs::create_symlink(tmp_.path() / "outside", inst() / "resourcepacks" / "linked-dir");
  fs::create_symlink(tmp_.path() / "outside" / "secret.txt", inst() / "resourcepacks" / "l.zip");
  fs::create_symlink(tmp_.path() / "outside" / "secret.txt", inst() / "options.txt");
  write_file(inst() / "resourcepacks" / "real.zip", "r");

  // The links are skipped without an error, whether they stand for a single settings file, a file
  // in the folder, or a folder. The tree helper lists a link by its target, so a link copied as a
  // link would show up in the comparison too.
  push_synced(data(), inst(), {"options", "resourcepacks"});
  EXPECT_EQ(tree(shared()), (std::map<std::string, std::string>{{"resourcepacks/real.zip", "r"}}));
}

TEST_F(SyncedTest, SwitchingOnWithBothCopiesBacksUpTheInstanceFile) {
  write_file(inst() / "servers.dat", "instance servers");
  write_file(shared() / "servers.dat", "shared servers");
  // The clock's milliseconds name the backup folder. The instance file is copied there and also
  // stays in place: switching on does not bring in the shared version, it only keeps a copy of
  // what a later pull would replace.
  start_syncing(data(), inst(), "servers", tw::test::ManualClock(1'717'200'000'123));
  EXPECT_EQ(tree(inst()), (std::map<std::string, std::string>{
                              {"servers.dat", "instance servers"},
                              {".backups/sync-1717200000123/servers.dat", "instance servers"},
                          }));
  EXPECT_EQ(tree(shared()), (std::map<std::string, std::string>{{"servers.dat", "shared servers"}}));
}

TEST_F(SyncedTest, SwitchingOnWithoutASharedCopySeedsIt) {
  write_file(inst() / "servers.dat", "instance servers");
  // With nothing shared yet there is no conflict, so the instance file becomes the shared copy and
  // no backup is made.
  start_syncing(data(), inst(), "servers", tw::test::ManualClock(5));
  EXPECT_EQ(tree(shared()),
            (std::map<std::string, std::string>{{"servers.dat", "instance servers"}}));
  EXPECT_FALSE(fs::exists(inst() / ".backups"));

  // Neither copy there: nothing happens at all.
  start_syncing(data(), inst(), "hotbars", tw::test::ManualClock(5));
  EXPECT_FALSE(fs::exists(shared() / "hotbar.nbt"));
  EXPECT_FALSE(fs::exists(inst() / "hotbar.nbt"));
}

TEST_F(SyncedTest, SwitchingOnAFolderKeyWithBothCopiesChangesNothing) {
  write_file(inst() / "resourcepacks" / "a.zip", "a");
  write_file(shared() / "resourcepacks" / "b.zip", "b");
  // For the folder key there is neither a backup nor a merge at this point, as later pushes and
  // pulls add or replace files without deleting.
  start_syncing(data(), inst(), "resourcepacks", tw::test::ManualClock(5));
  EXPECT_EQ(tree(inst()), (std::map<std::string, std::string>{{"resourcepacks/a.zip", "a"}}));
  EXPECT_EQ(tree(shared()), (std::map<std::string, std::string>{{"resourcepacks/b.zip", "b"}}));
  EXPECT_EQ(error_of([&] { start_syncing(data(), inst(), "Servers", tw::test::ManualClock(5)); }),
            "unknown synced setting Servers");
}

// Two games of different instances that end together push one key at once;
// their copies must not meet in the one temporary file.
TEST_F(SyncedTest, PushesOfOneKeyTakeTurns) {
  // The contents differ in letter and in length, so a mix of the two, or a cut-off copy, equals
  // neither string.
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024 + 1, 'b');
  write_file(inst() / "options.txt", a);
  write_file(other() / "options.txt", b);

  std::atomic<int> failures{0};
  // An exception leaving a thread's function would end the whole test program, so failures are
  // counted and checked after the joins. The folder is taken by value, giving each thread its own
  // path.
  auto pusher = [&](fs::path folder) {
    for (int i = 0; i < 40; ++i) {
      try {
        push_synced(data(), folder, {"options"});
      } catch (...) {
        ++failures;
      }
    }
  };
  std::thread t1(pusher, inst());
  std::thread t2(pusher, other());
  t1.join();
  t2.join();
  EXPECT_EQ(failures, 0);
  const std::string result = read_all(shared() / "options.txt");
  // Either push may come last; what matters is that the file is wholly one of them.
  EXPECT_TRUE(result == a || result == b);
  // One entry means that no temporary file is left beside options.txt in the shared folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(shared()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tw::files
