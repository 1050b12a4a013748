#include "launch/output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_java/path.hpp"
#include "launch/game_tables.hpp"
#include "support/launch_fixture.hpp"
#include "platform/file_tail.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"
#include "support/memory_room.hpp"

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


// The fake Java running `script` (written into `dir`), its output piped.
platform::Spawned spawn_printer(const test::TempDir& dir, const std::string& script) {
  test::write_file(dir / "script", script);
  platform::SpawnOptions opts;
  opts.program = TW_FAKE_JAVA;
  opts.env = {{"FAKE_JAVA_SCRIPT", (dir / "script").string()}};
  return platform::spawn_process(opts);
}

std::string cut_line(std::string start, std::uint64_t more) {
  return start + fmt::format(" [line cut: {} bytes more]", more);
}

TEST(LaunchOutput, LongLinesKeepTheirStartAndSayHowMuchWasCut) {
  const std::string full(kMaxLineBytes, 'a');
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    std::string start;
    std::uint64_t more;
    std::string text;
  } cases[] = {
      {"short \xff", 0, "short \xef\xbf\xbd"},
      {full, 0, full},
      {full + "b", 0, cut_line(full, 1)},
      {full, 10, cut_line(full, 10)},
      // A character across the cut goes whole.
      {full.substr(1) + e_acute + "cd", 0, cut_line(full.substr(1), 4)},
      {full.substr(2) + "\xe2\x82\xac", 0, cut_line(full.substr(2), 3)},
      // A stray continuation byte at the cut is a byte of its own.
      {full.substr(1) + "\x80\x80", 0, cut_line(full.substr(1) + "\xef\xbf\xbd", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(line_text(c.start, c.more), c.text) << c.start.size();
}

// A game that prints far more than the launch log's cap without a line
// feed: the reader holds the line's start only, the page gets that start and
// how much followed, and the log stops at its cap with its note.
TEST(LaunchOutput, AnEndlessLineKeepsItsStartAndTheLogStopsAtItsCap) {
  test::TempDir dir{"tw-output"};
  constexpr std::uint64_t kUnits = (96ull << 20) / 64;  // 96 MiB, no line feed
  const std::string script = "out " + test::to_hex("start:") + "\nrepeat " + std::to_string(kUnits) + " " +
                             test::to_hex(std::string(64, 'x')) + "\n";
  const fs::path log_path = dir / "launch.log";
  const long got = test::with_memory_room(48ull << 20, [&]() -> long {
    auto spawned = spawn_printer(dir, script);
    auto log = LaunchLog::create(log_path);
    auto pending = std::make_shared<PendingLines>();
    std::thread reader(read_game_output, std::move(spawned.out), log, pending);
    reader.join();
    spawned.process->wait();
    const std::vector<std::string> want{cut_line("start:" + std::string(kMaxLineBytes - 6, 'x'), 6 + kUnits * 64 - kMaxLineBytes)};
    return take_pending(*pending) == want ? 1 : 0;
  });
  EXPECT_EQ(got, 1);
  const std::string note = launch_log_full_note(kLaunchLogBytes);
  EXPECT_EQ(note, "\n[Tarnwick stopped writing this log here: the game's output passed 64 MiB]\n");
  ASSERT_EQ(fs::file_size(log_path), kLaunchLogBytes + note.size());
  const std::string head = test::read_file(log_path).substr(0, 70);
  EXPECT_EQ(head, "start:" + std::string(64, 'x'));
  const auto tail = platform::read_file_from(log_path, kLaunchLogBytes - 3);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, "xxx" + note);
}

TEST(LaunchOutput, TheLogTakesBytesUpToItsCapAndTheNoteOnlyForMore) {
  test::TempDir dir{"tw-output"};
  auto log = LaunchLog::create(dir / "a.log", 10);
  log->append("01234");
  log->append("56789");
  EXPECT_EQ(test::read_file(dir / "a.log"), "0123456789");
  log->append("x");
  log->append("y");
  EXPECT_EQ(test::read_file(dir / "a.log"), "0123456789" + launch_log_full_note(10));
  auto other = LaunchLog::create(dir / "b.log", 4);
  other->append("abcdef");
  EXPECT_EQ(test::read_file(dir / "b.log"), "abcd" + launch_log_full_note(4));
}

// 1,200 lines of 256 KiB read while the watcher's ticks take them: each
// reaches the kept output cut, and the kept output stays within its bytes.
TEST(LaunchOutput, LongLinesAreKeptCutAndWithinTheKeptBytes) {
  test::TempDir dir{"tw-output"};
  constexpr std::size_t kLine = 256 * 1024;
  constexpr int kLines = 1200;
  const std::string script =
      "repeat " + std::to_string(kLines) + " " + test::to_hex(std::string(kLine - 1, 'y') + "\n") + "\n";
  const long got = test::with_memory_room(64ull << 20, [&]() -> long {
    auto spawned = spawn_printer(dir, script);
    auto pending = std::make_shared<PendingLines>();
    std::atomic<bool> done{false};
    std::thread reader([&, out = std::move(spawned.out)]() mutable {
      read_game_output(std::move(out), nullptr, pending);
      done = true;
    });
    GameTables games;
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      games.append_log("a", take_pending(*pending));
    }
    reader.join();
    games.append_log("a", take_pending(*pending));
    spawned.process->wait();
    const auto kept = games.kept_log("a").value_or(std::vector<std::string>{});
    const std::string want = cut_line(std::string(kMaxLineBytes, 'y'), kLine - 1 - kMaxLineBytes);
    std::size_t bytes = 0;
    for (const auto& line : kept) {
      // A tick that comes late on a busy machine lets the waiting lines
      // pass their bound; the oldest are then left out, and said to be.
      if (line != want && !line.starts_with("[Tarnwick left out ")) return 0;
      bytes += line.size() + kLineOverheadBytes;
    }
    // Every line that fits in the bytes is kept.
    return kept.size() > 400 && kept.size() < static_cast<std::size_t>(kLines) && bytes <= kKeptOutputBytes &&
                   bytes + want.size() + kLineOverheadBytes > kKeptOutputBytes
               ? 1
               : 0;
  });
  EXPECT_EQ(got, 1);
}

// A million lines while no watcher takes any: the waiting lines stay within
// their bytes, the newest kept, and the page is told how many went.
TEST(LaunchOutput, WaitingLinesDropTheOldestAndSaySo) {
  test::TempDir dir{"tw-output"};
  constexpr int kLines = 1'000'000;
  const std::string script = "repeat " + std::to_string(kLines) + " " + test::to_hex(std::string(59, 'z') + "\n") +
                             "\nout " + test::to_hex("last\n") + "\n";
  const long got = test::with_memory_room(40ull << 20, [&]() -> long {
    auto spawned = spawn_printer(dir, script);
    auto pending = std::make_shared<PendingLines>();
    std::thread reader(read_game_output, std::move(spawned.out), nullptr, pending);
    reader.join();
    spawned.process->wait();
    const auto lines = take_pending(*pending);
    if (lines.size() < 3 || lines.back() != "last" || lines[1] != std::string(59, 'z')) return 0;
    std::size_t bytes = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) bytes += lines[i].size() + kLineOverheadBytes;
    const std::string note = fmt::format(
        "[Tarnwick left out {} lines here: the game wrote them faster than they could be shown]",
        kLines + 1 - (lines.size() - 1));
    return lines[0] == note && bytes <= kPendingOutputBytes && take_pending(*pending).empty() ? 1 : 0;
  });
  EXPECT_EQ(got, 1);
}

// A stored launch log of 2 GiB (sparse: one line of zero bytes, then lines):
// only its tail is read.
TEST(LaunchOutput, TheTailOfAHugeStoredLogIsReadAlone) {
  test::TempDir dir{"tw-output"};
  const fs::path log = launch_log_path(dir.path());
  std::string lines = "\n";
  for (int i = 0; i < 6000; ++i) lines += "l" + std::to_string(i) + "\n";
  test::write_file(log, "");
  fs::resize_file(log, 2ull << 30);
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << lines;
  }
  const long got = test::with_memory_room(64ull << 20, [&]() -> long {
    const auto tail = launch_log_tail(dir.path());
    return tail.size() == 5000 && tail.front() == "l1000" && tail.back() == "l5999" ? 1 : 0;
  });
  EXPECT_EQ(got, 1);

  // A tail inside one line: that line's end is no line of its own.
  test::write_file(log, "");
  fs::resize_file(log, 64ull << 20);
  EXPECT_TRUE(launch_log_tail(dir.path()).empty());
  // Lines of any length in the tail come cut.
  test::write_file(log, "a\n" + std::string(kMaxLineBytes + 5, 'q') + "\r\nb");
  EXPECT_EQ(launch_log_tail(dir.path()),
            (std::vector<std::string>{"a", cut_line(std::string(kMaxLineBytes, 'q'), 5), "b"}));
}

}  // namespace
}  // namespace tw::launch
