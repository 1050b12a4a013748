#include "launch/output.hpp"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_java/path.hpp"
#include "support/launch_fixture.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

// 6,000 lines mixing LF and CR LF ends, invalid UTF-8, trailing blanks and
// an empty line, the last one without its line feed; and what the page gets.
struct Output {
  std::string bytes;
  std::vector<std::string> lines;
};
Output mixed_output(int count) {
  Output o;
  for (int i = 0; i < count; ++i) {
    std::string raw = "line " + std::to_string(i);
    std::string text = raw;
    if (i % 7 == 0) {
      raw += "\xff\xc3";  // a stray byte and a cut-off sequence
      text += "\xef\xbf\xbd\xef\xbf\xbd";
    }
    if (i % 11 == 0) raw += " \t";
    if (i == 5) raw = text = "";
    raw += i + 1 == count ? "" : (i % 2 ? "\r\n" : "\n");
    o.bytes += raw;
    o.lines.push_back(text);
  }
  return o;
}

TEST(LaunchOutput, TwoReadersLogEveryByteAndQueueTheText) {
  test::TempDir dir{"tw-output"};
  const Output out = mixed_output(6000);
  test::write_file(dir / "stdout.bin", out.bytes);
  test::write_file(dir / "script", "outfile " + (dir / "stdout.bin").string() + "\nerr " +
                                       test::to_hex("warn 1\r\nwarn 2") + "\n");
  platform::SpawnOptions opts;
  opts.program = TW_FAKE_JAVA;
  opts.env = {{"FAKE_JAVA_SCRIPT", (dir / "script").string()}};
  auto spawned = platform::spawn_process(opts);

  auto log = LaunchLog::create(dir / "launch.log");
  auto err_log = LaunchLog::create(dir / "err.log");
  auto pending = std::make_shared<PendingLines>();
  auto err_pending = std::make_shared<PendingLines>();
  std::thread a(read_game_output, std::move(spawned.out), log, pending);
  std::thread b(read_game_output, std::move(spawned.err), err_log, err_pending);
  a.join();
  b.join();
  EXPECT_EQ(spawned.process->wait(), 0);

  EXPECT_EQ(take_pending(*pending), out.lines);
  EXPECT_TRUE(take_pending(*pending).empty());
  EXPECT_EQ(take_pending(*err_pending), (std::vector<std::string>{"warn 1", "warn 2"}));
  log.reset();
  EXPECT_EQ(test::read_file(dir / "launch.log"), out.bytes);
  EXPECT_EQ(test::read_file(dir / "err.log"), "warn 1\r\nwarn 2");
}

TEST(LaunchOutput, KeptLinesAreCapped) {
  std::deque<std::string> kept{"old"};
  std::vector<std::string> more;
  for (int i = 0; i < 6000; ++i) more.push_back(std::to_string(i));
  append_capped(kept, more);
  ASSERT_EQ(kept.size(), 5000u);
  EXPECT_EQ(kept.front(), "1000");
  EXPECT_EQ(kept.back(), "5999");
}

TEST(LaunchOutput, LogTailSplitsLinesAndKeepsTheLast5000) {
  test::TempDir dir{"tw-output"};
  EXPECT_TRUE(launch_log_tail(dir.path()).empty());
  std::string bytes;
  for (int i = 0; i < 6000; ++i) bytes += "l" + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  bytes += "bad \xff\r\nlast\r\n";
  test::write_file(launch_log_path(dir.path()), bytes);
  auto tail = launch_log_tail(dir.path());
  ASSERT_EQ(tail.size(), 5000u);
  EXPECT_EQ(tail[0], "l1002");
  EXPECT_EQ(tail[4997], "l5999");
  EXPECT_EQ(tail[4998], "bad \xef\xbf\xbd");
  EXPECT_EQ(tail[4999], "last");
  test::write_file(launch_log_path(dir.path()), "a\n\nb");
  EXPECT_EQ(launch_log_tail(dir.path()), (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace tw::launch
