/*
 * Checks the storage_scan, storage_clean and pc_info commands against a data directory with one
 * unused library file and no instances. Cleaning depends on shared state: a running game or a held
 * share of the shared files lock refuses it, and a refusal must leave both the file and the warm
 * game alone.
 */
#include "commands/diagnostics/commands.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "command_calls.hpp"
#include "files/shared_files_lock.hpp"
#include "pcinfo/pcinfo.hpp"
#include "record/json_value.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

struct TuningCommands : test::CommandState {
  // No instance at all: every shared file is unused.
  fs::path unused = dir / "libraries" / "old" / "old.jar";

  TuningCommands() {
    start();
    register_diagnostics_commands(table);
    // The 64 bytes written here are the figure that the scan and the clean both report.
    test::write_file(unused, std::string(64, 'x'));
  }
};

TEST_F(TuningCommands, ScanThenCleanFreesTheChosenGroups) {
  const auto scan = call("storage_scan");
  ASSERT_TRUE(scan.ok) << scan.json;
  const auto report = record::parse_json(scan.json);
  EXPECT_EQ(report["groups"][1]["id"], "libraries");
  EXPECT_EQ(report["groups"][1]["bytes"], 64);
  // Equal to the libraries figure, so no other group adds to the total.
  EXPECT_EQ(report["total_bytes"], 64);
  EXPECT_TRUE(report["note"].is_null());

  const auto cleaned = call("storage_clean", R"({"groups":["libraries"]})");
  ASSERT_TRUE(cleaned.ok) << cleaned.json;
  // The reply is the number of bytes freed, as a bare JSON number.
  EXPECT_EQ(cleaned.json, "64");
  EXPECT_FALSE(fs::exists(unused));
  // The folder left empty by the deletion goes too.
  EXPECT_FALSE(fs::exists(dir / "libraries" / "old"));
  EXPECT_EQ(hooks->stops, 1);  // the warm game goes first
}

TEST_F(TuningCommands, CleanIsRefusedWhileAnyGameRuns) {
  // No such instance exists here; the files are shared, so a game under whatever id blocks the
  // clean.
  app->games.running_games.with([](auto& games) { games["someone-else"] = nullptr; });
  EXPECT_EQ(error_of(call("storage_clean", R"({"groups":["libraries"]})")), "Close the game first.");
  EXPECT_TRUE(fs::exists(unused));
  EXPECT_EQ(hooks->stops, 0);  // nor is the warm game stopped
}

TEST_F(TuningCommands, CleanIsRefusedWhileAnInstallHoldsTheSharedFiles) {
  // Held by the test itself, so a clean that waited for the lock instead of refusing would never
  // return.
  auto share = test::run_awaitable(runtime, files::shared_files_lock().share());
  EXPECT_EQ(error_of(call("storage_clean", R"({"groups":["libraries"]})")), "Wait for the install to finish first.");
  EXPECT_TRUE(fs::exists(unused));
  EXPECT_EQ(hooks->stops, 0);
  // Letting go makes the identical request succeed, which pins the refusal on the lock.
  share.reset();
  EXPECT_TRUE(call("storage_clean", R"({"groups":["libraries"]})").ok);
  EXPECT_FALSE(fs::exists(unused));
}

TEST_F(TuningCommands, CleanReadsItsGroupsAsAListOfTexts) {
  // A single text is not taken as a list of one.
  const std::string error = error_of(call("storage_clean", R"({"groups":"libraries"})"));
  EXPECT_EQ(error.rfind("invalid args `groups` for command `storage_clean`: ", 0), 0u) << error;
  EXPECT_TRUE(fs::exists(unused));
}

TEST_F(TuningCommands, PcInfoRepliesTheRecordInItsKeyOrder) {
  const auto answer = call("pc_info");
  ASSERT_TRUE(answer.ok) << answer.json;
  // Every key, in the record's order.
  EXPECT_EQ(record::write_json(record::read_json<pcinfo::PcInfo>(answer.json)), answer.json);
  EXPECT_EQ(answer.json.rfind(R"({"ram_gb":)", 0), 0u) << answer.json;
}

}  // namespace
}  // namespace tw::app
