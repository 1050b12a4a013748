/*
 * Checks duplication of an instance on real folders: the new id and name, which record fields
 * start afresh, which files are left behind, and what remains after a failure. Each test starts
 * from the fixture's "survival" instance, adds files where it needs them, calls duplicate_instance
 * and reads the copy back from disk. One test also calls the folder copying step by itself, to see
 * the state before the copy's record is written.
 */
#include "instance/duplicate.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <string>

#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "support/clock.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::instance {
namespace {

namespace fs = std::filesystem;
using test::error_of;

// The member data must stay declared before source, whose initializer uses its path.
struct InstanceCmdDuplicate : ::testing::Test {
  test::TempDir data;
  fs::path source = files::instance_dir(data.path(), "survival");

  // Fills the history fields with values that differ from a fresh record, so a reset can be seen.
  // The optional ones hold empty structs, which still differ from nullopt. Frozen mods, servers,
  // content and FPS results are filled too, so that losing one of them in a copy breaks the
  // comparison of whole records.
  InstanceCmdDuplicate() {
    fs::create_directories(source);
    InstanceMeta m = new_instance_meta("survival", "Survival", "1.21.1", "0.16.0", "blank", 4096, {});
    m.last_played_ms = 5;
    m.last_launch = LaunchTimes{};
    m.playtime_ms = 99;
    m.favorite = true;
    m.mods_backups = {ModsBackup{"b", 1, "r", 1, 1}};
    m.last_crash = Diagnosis{};
    m.frozen = {"mods/a.jar"};
    m.recent_servers = {RecentServer{"h:1", 2}};
    m.content["mods/a.jar"] = ContentRef{"p", "v", "1", "A", std::nullopt, ContentKind::mod};
    m.fps_results = {FpsResult{}};
    write_instance_meta(source, m);
  }
};

TEST_F(InstanceCmdDuplicate, NamesFollowTheCopyAndRepeatWithSuffix) {
  EXPECT_EQ(duplicate_instance(data.path(), "survival"), "survival-copy");
  // "survival-copy" is taken by now, so the id gets a number. The shown name does not: both copies
  // are called "Survival copy".
  EXPECT_EQ(duplicate_instance(data.path(), "survival"), "survival-copy-2");
  EXPECT_EQ(duplicate_instance(data.path(), "survival-copy"), "survival-copy-copy");
  EXPECT_EQ(read_instance_meta(files::instance_dir(data.path(), "survival-copy-2")).name, "Survival copy");
  EXPECT_EQ(read_instance_meta(files::instance_dir(data.path(), "survival-copy-copy")).name, "Survival copy copy");
}

TEST_F(InstanceCmdDuplicate, CopyResetsHistoryAndKeepsTheRest) {
  const InstanceMeta before = read_instance_meta(source);
  // A fixed clock makes the creation time of the copy an exact value to compare.
  const test::ManualClock clock(1'700'000'000'000);
  const std::string id = duplicate_instance(data.path(), "survival", clock);
  InstanceMeta copy = read_instance_meta(files::instance_dir(data.path(), id));
  EXPECT_EQ(copy.id, id);
  EXPECT_EQ(copy.created_ms, 1'700'000'000'000u);
  EXPECT_EQ(copy.last_played_ms, std::nullopt);
  EXPECT_EQ(copy.last_launch, std::nullopt);
  EXPECT_EQ(copy.playtime_ms, 0u);
  EXPECT_TRUE(copy.mods_backups.empty());
  EXPECT_EQ(copy.last_crash, std::nullopt);
  EXPECT_FALSE(copy.favorite);
  // Apart from those, the record is the source's.
  copy.id = before.id;
  // Puts the source's values back into the fields that are meant to differ. The comparison below
  // then covers every other field that equality looks at, including ones added to the record
  // later.
  copy.name = before.name;
  copy.created_ms = before.created_ms;
  copy.last_played_ms = before.last_played_ms;
  copy.last_launch = before.last_launch;
  copy.playtime_ms = before.playtime_ms;
  copy.mods_backups = before.mods_backups;
  copy.last_crash = before.last_crash;
  copy.favorite = before.favorite;
  EXPECT_EQ(copy, before);
  EXPECT_EQ(read_instance_meta(source), before);  // the source is untouched
}

TEST_F(InstanceCmdDuplicate, LeavesOutLogsHiddenFolderPartsAndLinks) {
  test::write_file(source / "logs" / "latest.log", "x");
  test::write_file(source / ".tarnwick" / "backups" / "a", "x");
  test::write_file(source / ".cache" / "launch-4242-1.args", "--accessToken SECRET");
  test::write_file(source / ".cache" / "appcds" / "java-21.jsa", "x");
  // Names are matched by exact case, so ".Cache" and "Logs" are ordinary folders and are copied,
  // unlike ".cache" and "logs".
  test::write_file(source / ".Cache" / "kept.txt", "kept");
  test::write_file(source / "crash-reports" / "c.txt", "x");
  test::write_file(source / "tarnwick.json.123.part", "x");
  // Leftover ".part" files are skipped at the top of the instance only; this one lies in a
  // subfolder and must survive.
  test::write_file(source / "mods" / "half.jar.part", "inner part");
  test::write_file(source / "Logs" / "kept.txt", "kept");
  test::write_file(source / "instance.json", "{\"spec\":1}");
  test::write_file(source / "saves" / "w" / "level.dat", "nbt");
  fs::create_symlink(source / "instance.json", source / "top-link");
  fs::create_symlink(source / "saves" / "w" / "level.dat", source / "saves" / "w" / "inner-link");
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);

  const fs::path copy = files::instance_dir(data.path(), duplicate_instance(data.path(), "survival"));
  test::write_file(source / ".tarnwick-unfinished", "4242");
  // symlink_status looks at the entry itself. A plain exists() follows links and would report a
  // copied but dangling link as absent.
  for (const char* gone : {"logs", ".tarnwick", ".cache", "crash-reports", "tarnwick.json.123.part", "top-link",
                           "saves/w/inner-link", "pipe", ".tarnwick-unfinished"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / gone))) << gone;
  EXPECT_EQ(test::read_file(copy / "mods" / "half.jar.part"), "inner part");
  EXPECT_EQ(test::read_file(copy / "Logs" / "kept.txt"), "kept");
  EXPECT_EQ(test::read_file(copy / ".Cache" / "kept.txt"), "kept");
  EXPECT_EQ(test::read_file(copy / "instance.json"), "{\"spec\":1}");
  EXPECT_EQ(test::read_file(copy / "saves" / "w" / "level.dat"), "nbt");
  // Its own record, and no mark of a build that did not finish.
  EXPECT_EQ(instance::read_instance_meta(copy).name, "Survival copy");
  EXPECT_FALSE(fs::exists(copy / ".tarnwick-unfinished"));

  // Until the copy's record is written, its folder holds no record at all
  // (not the source's), so a copy killed half-way is a folder to remove.
  const fs::path half = data / "half";
  copy_instance_folder(source, half);
  EXPECT_FALSE(fs::exists(half / "tarnwick.json"));
  EXPECT_EQ(test::read_file(half / "instance.json"), "{\"spec\":1}");
}

TEST_F(InstanceCmdDuplicate, FifosAndSocketsDeepInTheTreeArePassedOver) {
  test::write_file(source / "shaderpacks" / "pack.zip", "zip");
  test::write_file(source / "config" / "deep" / "mod.toml", "toml");
  ASSERT_EQ(::mkfifo((source / "shaderpacks" / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((source / "config" / "deep" / "pipe").c_str(), 0600), 0);
  // A socket address holds its path in a small fixed array, so the length is asserted before
  // strcpy; "less than" leaves room for the closing NUL. A very long temporary path therefore
  // stops the test instead of overrunning the array.
  const fs::path socket_path = source / "config" / "deep" / "sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding creates the socket file, and closing the descriptor does not remove it, so the copy
  // still meets it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);

  const fs::path copy = files::instance_dir(data.path(), duplicate_instance(data.path(), "survival"));
  for (const char* gone : {"shaderpacks/pipe", "config/deep/pipe", "config/deep/sock"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / gone))) << gone;
  EXPECT_EQ(test::read_file(copy / "shaderpacks" / "pack.zip"), "zip");
  EXPECT_EQ(test::read_file(copy / "config" / "deep" / "mod.toml"), "toml");
}

TEST_F(InstanceCmdDuplicate, MissingSourceFailsWithTheReadErrorAndMakesNothing) {
  const std::string folder = files::instance_dir(data.path(), "ghost").string();
  // rfind(prefix, 0) == 0 means "starts with". The system's reason after the colon is left
  // unchecked.
  EXPECT_EQ(error_of([&] { duplicate_instance(data.path(), "ghost"); }).rfind("no tarnwick.json in " + folder + ": ", 0), 0u);
  EXPECT_EQ(error_of([&] { duplicate_instance(data.path(), "../x"); }).rfind("no tarnwick.json in ", 0), 0u);
  // Only the source folder is left, so neither failed call created a target.
  EXPECT_EQ(std::distance(fs::directory_iterator(files::instances_dir(data.path())), fs::directory_iterator()), 1);
}

TEST_F(InstanceCmdDuplicate, FailedCopyRemovesTheNewFolder) {
  // A file whose path just fits below the source folder but not below the
  // copy's longer folder name.
  fs::path deep = source;
  while (deep.native().size() + 1 + 200 < 4000) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  // Brings the file's path to exactly 4092 bytes. If deep is 3900 long, left is 191, and 3900 + 1
  // + 191 = 4092. Linux allows 4095 bytes plus the NUL, so this fits, but "survival-copy" is 5
  // bytes longer than "survival" and 4097 does not. The folders still fit, as deep stays below
  // 4000, so the copy fails at the file, after work has been done.
  const std::size_t left = 4092 - deep.native().size() - 1;
  // A single name may hold at most 255 bytes on common Linux file systems.
  ASSERT_LT(left, 256u);
  const fs::path file = deep / std::string(left, 'f');
  test::write_file(file, "x");
  ASSERT_EQ(file.native().size(), 4092u);

  // The "copy " prefix shows that the failure came from copying and not from reading the source's
  // record.
  EXPECT_EQ(error_of([&] { duplicate_instance(data.path(), "survival"); }).rfind("copy ", 0), 0u);
  EXPECT_FALSE(fs::exists(files::instance_dir(data.path(), "survival-copy")));
  EXPECT_TRUE(fs::exists(source / "tarnwick.json"));
}

}  // namespace
}  // namespace tw::instance
