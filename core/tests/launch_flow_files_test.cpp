/*
 * Checks the file work done around a launch, each time in a temporary folder. prepare_launch_files
 * clears what an earlier run left behind, makes the logs folder and returns the path for the new
 * marker file. pull_synced_or_warn runs beside it and must not stop a launch when it fails.
 */
#include "launch/flow.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "support/fixtures.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

TEST(LaunchFlowFiles, EachLaunchRemovesOnlyTheFilesOfItsKind) {
  struct Case {
    bool bench;
    bool instant;
    bool control_stays;
    bool result_stays;
  };
  // A plain launch leaves both files alone, a bench launch removes the old result, and an instant
  // launch removes the control file.
  for (const auto& c : std::vector<Case>{{false, false, true, true}, {true, false, true, false}, {false, true, false, true}}) {
    SCOPED_TRACE(testing::Message() << "bench " << c.bench << " instant " << c.instant);
    test::TempDir dir;
    const fs::path inst = dir / "inst";
    test::write_file(inst / ".tarnwick-instant", "show");
    test::write_file(inst / "tarnwick-fpsbench.json", "{}");
    auto markers = prepare_launch_files(inst, c.bench, c.instant);
    EXPECT_EQ(markers, inst / "logs" / "tarnwick-markers.jsonl");
    EXPECT_TRUE(fs::is_directory(inst / "logs"));
    EXPECT_EQ(fs::exists(inst / ".tarnwick-instant"), c.control_stays);
    EXPECT_EQ(fs::exists(inst / "tarnwick-fpsbench.json"), c.result_stays);
  }
}

TEST(LaunchFlowFiles, PreviousMarkersGoAndAnUnmakeableLogsFolderFails) {
  test::TempDir dir;
  const fs::path inst = dir / "inst";
  test::write_file(inst / "logs" / "tarnwick-markers.jsonl", "{\"name\":\"old\"}\n");
  auto markers = prepare_launch_files(inst, false, false);
  EXPECT_FALSE(fs::exists(markers));

  // A plain file named "logs" blocks the folder whatever rights the test runs with.
  test::write_file(dir / "flat" / "logs", "a file where the folder goes");
  EXPECT_THROW(prepare_launch_files(dir / "flat", false, false), Error);
}

TEST(LaunchFlowFiles, FailedSyncedCopyIsOnlyAWarning) {
  test::TempDir dir;
  fs::create_directories(dir / "instances" / "inst");
  testing::internal::CaptureStderr();
  // The key has nothing behind it, so the copy fails; the call still has to return normally and
  // report on stderr.
  pull_synced_or_warn(dir.path(), dir / "instances" / "inst", {"no-such-key"});
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("synced settings not copied: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
}

}  // namespace
}  // namespace tw::launch
