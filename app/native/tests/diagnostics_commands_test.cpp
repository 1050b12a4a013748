/*
 * Runs the open_crash_report and dismiss_crash commands through the command table against a
 * temporary data directory holding the instance "a". Tests arrange files on disk and the
 * last_crash verdict in tarnwick.json, then look at the path that reached a recording opener or at
 * the record's text afterwards. Opening has an order of choice: the verdict's own file, then the
 * newest report, then the logs folder. The fixture must write a record before a command runs,
 * since an id without one is refused.
 */
#include "commands/diagnostics/commands.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "base/error.hpp"
#include "command_calls.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "platform/opener.hpp"
#include "record/json_value.hpp"
#include "support/fixtures.hpp"
#include "support/recording_opener.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

using test::RecordingOpener;

// Everything but source is fixed, because source is the field that decides which file the open
// command tries first.
instance::Diagnosis verdict(std::optional<std::string> source) {
  instance::Diagnosis d;
  d.headline = "Example Mod failed to change Minecraft's code";
  d.detail = "d";
  d.cause = "mixin";
  d.confidence = "high";
  d.mod_id = "examplemod";
  d.mod_name = "Example Mod";
  d.mod_file = "ExampleMod-1.0.jar";
  d.source = std::move(source);
  d.evidence = "line";
  d.at_ms = 1'700'000'000'000;
  return d;
}

struct DiagnosticsCommands : test::CommandState {
  // Uses dir from the base class, which is built before this member.
  fs::path folder = files::instance_dir(dir.path(), "a");
  // Shared with the app's services, so a test can read what was opened, or set refuse, after the
  // app has started.
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

  DiagnosticsCommands() {
    start({.services = test::with_opener(opener)});
    register_diagnostics_commands(table);
    fs::create_directories(folder);
    set_last_crash(std::nullopt);
  }

  // Builds the whole record anew, so each call replaces the earlier verdict. The set play time and
  // preset give the dismissal test fields whose loss would show in the file.
  void set_last_crash(std::optional<instance::Diagnosis> d) {
    auto meta = instance::new_instance_meta("a", "A", "1.21.4", "0.16.9", "blank", 4096, {});
    meta.created_ms = 1;
    meta.last_played_ms = 99;
    meta.graphics_preset = "fancy";
    meta.last_crash = std::move(d);
    instance::write_instance_meta(folder, meta);
  }
  test::CommandAnswer call(std::string name, std::string args = R"({"id":"a"})") {
    return test::call_command(table, *app, handle, std::move(name), std::move(args));
  }
  // The one path the opener was handed by one `open_crash_report`.
  std::string opened_by_open() {
    // Cleared first so the count of one below covers this call alone, however often a test opens.
    opener->opened.clear();
    const auto r = call("open_crash_report");
    EXPECT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(opener->opened.size(), 1u);
    // EXPECT does not stop the test, so the empty case is guarded before back() is used.
    return opener->opened.empty() ? std::string() : opener->opened.back();
  }
};

TEST_F(DiagnosticsCommands, OpensTheVerdictsFileThenTheNewestReportThenTheLogs) {
  const fs::path jvm_log = folder / "hs_err_pid42.log";
  // At 1'000 this is the oldest file of the four, so opening it shows that the verdict's path
  // outranks age.
  test::write_file(jvm_log, "#", 1'000);
  test::write_file(folder / "crash-reports" / "crash-old.txt", "old", 5'000);
  test::write_file(folder / "crash-reports" / "crash-new.txt", "new", 9'000);
  // Newest of all at 20'000, but its name does not end in .txt, so crash-new.txt at 9'000 counts
  // as the newest report.
  test::write_file(folder / "crash-reports" / "notes.log", "not a report", 20'000);

  set_last_crash(verdict(jvm_log.string()));
  EXPECT_EQ(opened_by_open(), jvm_log.string()) << "the verdict's own file, though newer reports exist";

  // The record still names the deleted log, and the missing file gives way to the newest report
  // rather than failing the command.
  fs::remove(jvm_log);
  EXPECT_EQ(opened_by_open(), (folder / "crash-reports" / "crash-new.txt").string());

  set_last_crash(verdict(std::nullopt));
  EXPECT_EQ(opened_by_open(), (folder / "crash-reports" / "crash-new.txt").string());

  fs::remove_all(folder / "crash-reports");
  EXPECT_EQ(opened_by_open(), (folder / "logs").string());
  EXPECT_FALSE(fs::exists(folder / "logs")) << "the folder is handed over, never made";
  EXPECT_TRUE(fs::path(opener->opened.back()).is_absolute());
}

// Only a crash report or JVM error log of this instance is opened from the
// record's path; anything else gives way to the next choice.
TEST_F(DiagnosticsCommands, TheRecordsPathOpensOnlyTheInstancesOwnReports) {
  const fs::path other = files::instance_dir(dir.path(), "b");
  test::write_file(other / "crash-reports" / "crash.txt", "x");
  test::write_file(dir / "secret.txt", "x");
  // Named like a JVM error log but with the wrong ending.
  test::write_file(folder / "hs_err_pid1.txt", "x");
  test::write_file(folder / "crash-reports" / "sub" / "crash.txt", "x");
  test::write_file(folder / "crash-reports" / "real.txt", "x", 1'000);
  fs::create_symlink(dir / "secret.txt", folder / "crash-reports" / "link.txt");
  // 2'000 against 1'000 for real.txt makes the link the newest report, which is what drives the
  // loop below to the logs.
  test::set_mtime(folder / "crash-reports" / "link.txt", 2'000);
  fs::create_directories(folder / "crash-reports" / "folder.txt");
  // A folder just made carries the current time; 500 puts it behind both the link and real.txt.
  test::set_mtime(folder / "crash-reports" / "folder.txt", 500);
  // The newest report by name is a link out of the folder: the logs are shown
  // rather than what it points at.
  for (const fs::path& source :
       {other / "crash-reports" / "crash.txt", dir / "secret.txt",
        folder / "crash-reports" / ".." / ".." / "secret.txt",
        folder / "hs_err_pid1.txt", folder / "tarnwick.json", folder / "crash-reports" / "sub" / "crash.txt",
        folder / "crash-reports" / "link.txt", folder / "crash-reports" / "folder.txt",
        fs::path("crash-reports/real.txt")}) {
    // Each source is refused for its own reason. Even the relative path to real.txt is, since that
    // file exists and yet the logs are opened.
    set_last_crash(verdict(source.string()));
    EXPECT_EQ(opened_by_open(), (folder / "logs").string()) << source;
  }
  // With the link gone the fallback reaches real.txt, so it was the link that held it back.
  fs::remove(folder / "crash-reports" / "link.txt");
  EXPECT_EQ(opened_by_open(), (folder / "crash-reports" / "real.txt").string());
  // A folder with a report's name is not a report, so the next choice is taken.
  set_last_crash(verdict((folder / "crash-reports" / "folder.txt").string()));
  EXPECT_EQ(opened_by_open(), (folder / "crash-reports" / "real.txt").string());
  // The detour through sub ends inside crash-reports, and the opener receives the path without it.
  set_last_crash(verdict((folder / "crash-reports" / "sub" / ".." / "real.txt").string()));
  EXPECT_EQ(opened_by_open(), (folder / "crash-reports" / "real.txt").string());
}

TEST_F(DiagnosticsCommands, OpenFailures) {
  for (const char* id : {"nobody", ".."}) {
    const std::string error = error_of(call("open_crash_report", fmt::format(R"({{"id":"{}"}})", id)));
    // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is not pinned.
    EXPECT_EQ(error.rfind("no tarnwick.json in ", 0), 0u) << error;
  }
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_FALSE(fs::exists(files::instance_dir(dir.path(), "..")));

  // With no verdict and no reports the logs are tried, and the opener's own message becomes the
  // command's error.
  opener->refuse = true;
  EXPECT_EQ(error_of(call("open_crash_report")), "no handler for this file");
}

TEST_F(DiagnosticsCommands, DismissClearsTheVerdictAndKeepsTheRest) {
  set_last_crash(verdict("x"));
  // The expected record is the stored one with only last_crash reset, so comparing the full text
  // catches a change to another field too.
  instance::InstanceMeta expected = instance::read_instance_meta(folder);
  expected.last_crash.reset();

  auto r = call("dismiss_crash");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  const std::string written = test::read_file(folder / "tarnwick.json");
  EXPECT_EQ(written, instance::instance_meta_pretty(expected));
  // The key stays in the file with a null value instead of being dropped.
  EXPECT_NE(written.find("\"last_crash\": null"), std::string::npos);

  // Nothing to dismiss: the same record again.
  r = call("dismiss_crash");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), written);
}

TEST_F(DiagnosticsCommands, DismissOfNoInstanceWritesNothing) {
  for (const char* id : {"nobody", ".."}) {
    const std::string error = error_of(call("dismiss_crash", fmt::format(R"({{"id":"{}"}})", id)));
    EXPECT_EQ(error.rfind("no tarnwick.json in ", 0), 0u) << error;
    // A refused dismissal must not leave a new folder behind for the id.
    EXPECT_FALSE(fs::exists(files::instance_dir(dir.path(), id)));
  }
}

}  // namespace
}  // namespace tw::app
