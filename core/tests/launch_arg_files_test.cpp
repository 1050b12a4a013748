#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/run_mark.hpp"
#include "launch/command.hpp"
#include "platform/fs.hpp"
#include "support/fixtures.hpp"
#include "support/launch_fixture.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

// The pid of a process that has ended and been reaped.
long ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<long>(pid);
}

bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

TEST(LaunchArgFiles, OnlyFilesOfRunsThatEndedGo) {
  test::TempDir data;
  test::TempDir elsewhere;
  const long dead = ended_pid();
  ASSERT_FALSE(platform::process_exists(dead));
  const long own = platform::process_id();
  const std::string other = files::run_token() == "tw00000000000000ff" ? "tw00000000000000fe" : "tw00000000000000ff";
  const fs::path a = data / "instances" / "a" / ".cache";
  const fs::path b = data / "instances" / "b" / ".cache";
  const fs::path linked = elsewhere / "linked" / ".cache";
  fs::create_directories(data / "instances" / "c");
  test::write_file(data / "instances" / "notes.txt", "x");
  fs::create_directories(linked);
  fs::create_symlink(elsewhere / "linked", data / "instances" / "linked");  // an instance reached through a link

  struct Case {
    fs::path path;
    bool kept_before_a_launch;
    bool kept_at_start_up;
  };
  const std::vector<Case> cases = {
      {a / fmt::format("launch-{}-1.args", dead), false, false},
      {b / fmt::format("launch-{}-12.args", dead), false, false},
      // Behind a link, a file of that name is not the launcher's to remove.
      {linked / fmt::format("launch-{}-2.args", dead), true, true},
      {elsewhere / "cache" / fmt::format("launch-{}-6.args", dead), true, true},
      {a / "launch-1-3.args", true, true},  // pid 1 always runs
      // This run's own; another run's; an earlier run that had this
      // process's id (every run in a sandbox may get the same one).
      {a / fmt::format("launch-{}-1.args", files::run_token()), true, false},
      {a / fmt::format("launch-{}-1.args", other), false, false},
      {a / fmt::format("launch-{}-1.args", own), false, false},
      {a / fmt::format("launch-{}.args", other), true, true},
      {a / fmt::format(".launch-{0}-4.args.{0}.part", dead), true, true},
      {a / fmt::format("launch-{}.args", dead), true, true},
      {a / fmt::format("launch-{}-x.args", dead), true, true},
      {a / fmt::format("launch-{}-.args", dead), true, true},
      {a / "launch--1.args", true, true},
      {a / "launch-+5-1.args", true, true},
      {a / "launch-0-1.args", true, true},
      {a / "launch-99999999999999999999-1.args", true, true},
      {a / "launch-999999999-1.args", true, true},  // above any pid_max: no process that went
      {a / fmt::format("Launch-{}-1.args", dead), true, true},
      {a / fmt::format("launch-{}-1.args.old", dead), true, true},
      {a / "appcds" / fmt::format("launch-{}-5.args", dead), true, true},  // only the folder itself
      {a / "other.txt", true, true},
  };
  for (const Case& c : cases) test::write_file(c.path, "--accessToken SECRET");
  fs::create_directories(data / "instances" / "d");
  fs::create_directory_symlink(elsewhere / "cache", data / "instances" / "d" / ".cache");
  // A folder and a link of a dead launcher's name are not argument files.
  const fs::path folder = b / fmt::format("launch-{}-7.args", dead);
  fs::create_directories(folder);
  test::write_file(elsewhere / "target", "kept");
  const fs::path link = b / fmt::format("launch-{}-8.args", dead);
  fs::create_symlink(elsewhere / "target", link);

  remove_stale_arg_files(data.path(), /*keep_own=*/true);
  for (const Case& c : cases) EXPECT_EQ(present(c.path), c.kept_before_a_launch) << c.path;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(present(link));
  EXPECT_EQ(test::read_file(elsewhere / "target"), "kept");

  remove_stale_arg_files(data.path(), /*keep_own=*/false);
  for (const Case& c : cases) EXPECT_EQ(present(c.path), c.kept_at_start_up) << c.path;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(present(link));
}

TEST(LaunchArgFiles, NoInstancesFolderIsNothingToDo) {
  test::TempDir data;
  remove_stale_arg_files(data.path(), false);
  remove_stale_arg_files(data / "missing", false);
  test::write_file(data / "instances", "a file");
  remove_stale_arg_files(data.path(), false);
  EXPECT_EQ(test::read_file(data / "instances"), "a file");
}

TEST(LaunchArgFiles, ALaunchFirstRemovesTheFilesOfRunsThatEnded) {
  test::LaunchFixture f;
  f.script("exit 0\n");
  const long dead = ended_pid();
  const fs::path here = f.inst / ".cache" / fmt::format("launch-{}-1.args", dead);
  const fs::path other = f.data / "instances" / "other" / ".cache" / fmt::format("launch-{}-2.args", dead);
  // An earlier start of this run whose game may not have read its file yet.
  const fs::path mine = f.inst / ".cache" / fmt::format("launch-{}-999999.args", files::run_token());
  for (const fs::path& p : {here, other, mine}) test::write_file(p, "--accessToken OLD");

  auto game = build_launch_command(f.data.path(), f.inst, f.options);
  ASSERT_EQ(test::LaunchFixture::finish(game), 0);
  EXPECT_FALSE(present(here));
  EXPECT_FALSE(present(other));
  EXPECT_TRUE(present(mine));
  EXPECT_TRUE(present(game.arg_file->path()));
}

}  // namespace
}  // namespace tw::launch
