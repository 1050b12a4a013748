/*
 * Checks what is learned from a running game and recorded once it ends. A reader takes named times
 * line by line from a file that is still growing, such marks are turned into the times to title
 * and to usable, and an exit carrying both is applied to the instance's record. Each stage is
 * tested by itself with made-up input. The reader keeps its offset between calls, so the order of
 * appends and reads matters.
 */
#include "launch/watch.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/memory_room.hpp"

namespace tw::launch {
namespace {

using Marks = std::vector<std::pair<std::string, std::uint64_t>>;

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next read.
void append(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

TEST(LaunchMarkers, OnlyCompleteLinesAreTakenAndOnlyOnce) {
  test::TempDir dir{"tw-markers"};
  const auto path = dir / "m.jsonl";
  MarkerReader reader(path);
  EXPECT_TRUE(reader.read_new().empty());  // no file yet

  // The first line ends in CR LF and counts; the second stops inside a key and has to wait for its
  // line feed.
  append(path, "{\"mark\":\"a\",\"epoch_ms\":5}\r\n{\"mark\":\"b\",\"ep");
  EXPECT_EQ(reader.read_new(), (Marks{{"a", 5}}));
  EXPECT_TRUE(reader.read_new().empty());
  append(path, "och_ms\":7,\"extra\":[1]}\n");
  EXPECT_EQ(reader.read_new(), (Marks{{"b", 7}}));

  // Passed over: a fraction, a mark that is no string, a missing mark, a negative time, text that
  // is not JSON, an array and an empty line. A time of 0 is valid.
  append(path,
         "{\"mark\":\"x\",\"epoch_ms\":1.5}\n{\"mark\":3,\"epoch_ms\":10}\n{\"epoch_ms\":10}\n"
         "{\"mark\":\"neg\",\"epoch_ms\":-1}\nnot json\n[1]\n\n{\"mark\":\"c\",\"epoch_ms\":0}\n");
  EXPECT_EQ(reader.read_new(), (Marks{{"c", 0}}));

  // Bytes that are not UTF-8 hold the reader where it is until they are gone.
  const auto before = reader.offset();
  append(path, "{\"mark\":\"\xff\",\"epoch_ms\":1}\n");
  EXPECT_TRUE(reader.read_new().empty());
  EXPECT_EQ(reader.offset(), before);
}

// A marker file of 256 MiB with no line feed (sparse), then a mark: each
// look reads a bounded part, the long line is passed over, the mark comes.
TEST(LaunchMarkers, ALineLongerThanAReadIsPassedOverInBoundedReads) {
  test::TempDir dir{"tw-markers"};
  const auto path = dir / "m.jsonl";
  test::write_file(path, "{\"mark\":\"a\",\"epoch_ms\":1}\n");
  // Growing the file leaves a hole that reads as zeros, so the long line starts right after the
  // first mark's line feed.
  std::filesystem::resize_file(path, 256ull << 20);
  append(path, "\n{\"mark\":\"b\",\"epoch_ms\":2}\n");
  const long got = test::with_memory_room(32ull << 20, [&]() -> long {
    MarkerReader reader(path);
    Marks all;
    // 256 MiB in at most 400 looks needs about 0.64 MiB a look; the cap ends the loop if the
    // reader stops advancing.
    for (int look = 0; look < 400 && all.size() < 2; ++look)
      for (auto& m : reader.read_new()) all.push_back(std::move(m));
    return all == Marks{{"a", 1}, {"b", 2}} && reader.read_new().empty() ? 1 : 0;
  });
  EXPECT_EQ(got, 1);
}

// Opening a FIFO for reading normally waits for a writer, and none ever comes here.
TEST(LaunchMarkers, AFifoInPlaceOfTheFileNeverBlocks) {
  test::TempDir dir{"tw-markers"};
  ASSERT_EQ(::mkfifo((dir / "m.jsonl").c_str(), 0600), 0);
  MarkerReader reader(dir / "m.jsonl");
  EXPECT_TRUE(reader.read_new().empty());
}

TEST(LaunchTimings, ColdAndWarmStarts) {
  const std::vector<instance::LaunchMark> marks = {
      {"checked", 40}, {"title_first_render", 9000}, {"splash_done", 14000}, {"title_first_render", 1}};
  // title_first_render is there twice, and the first in the list counts: 9000, not 1.
  auto cold = launch_timings(marks, 1000, std::nullopt);
  EXPECT_EQ(cold.to_title_ms, 9000u);
  EXPECT_EQ(cold.to_usable_ms, 14000u);
  auto none = launch_timings({{"checked", 1}}, 1000, std::nullopt);
  EXPECT_FALSE(none.to_title_ms);
  EXPECT_FALSE(none.to_usable_ms);

  // Shown at 50,000; "instant_shown" at 50,700 (ms since the warm start at 1,000).
  auto warm = launch_timings({{"title_first_render", 5}, {"instant_shown", 49'700}}, 1000, 50'000);
  EXPECT_EQ(warm.to_title_ms, 700u);
  EXPECT_EQ(warm.to_usable_ms, 700u);
  // 1,000 + 10 lies before the showing at 50,000, so the time is 0 rather than a wrapped
  // difference.
  EXPECT_EQ(launch_timings({{"instant_shown", 10}}, 1000, 50'000).to_title_ms, 0u);
  EXPECT_FALSE(launch_timings({{"title_first_render", 5}}, 1000, 50'000).to_title_ms);
}

TEST(LaunchExitRecord, RecentServersMoveToTheEndAndAreCut) {
  instance::InstanceMeta meta;
  meta.recent_servers = {{"A:25565", 1}, {"B:25565", 2}};
  GameExit exit;
  exit.now_ms = 100;
  exit.joined_servers = {"B:25565", "C:1"};
  apply_game_exit(meta, exit);
  EXPECT_EQ(meta.recent_servers,
            (std::vector<instance::RecentServer>{{"A:25565", 1}, {"B:25565", 100}, {"C:1", 100}}));

  meta.recent_servers.clear();
  exit.joined_servers.clear();
  // 25 servers against a limit of 20: the first five, s0 to s4, are cut from the front.
  for (int i = 0; i < 25; ++i) exit.joined_servers.push_back("s" + std::to_string(i));
  apply_game_exit(meta, exit);
  ASSERT_EQ(meta.recent_servers.size(), 20u);
  EXPECT_EQ(meta.recent_servers.front().ip, "s5");
  EXPECT_EQ(meta.recent_servers.back().ip, "s24");
}

TEST(LaunchExitRecord, CrashStopAndCleanExit) {
  instance::Diagnosis old;
  old.headline = "old";
  instance::Diagnosis fresh;
  fresh.headline = "fresh";
  struct Case {
    const char* name;
    bool crashed, stopped;
    std::optional<instance::Diagnosis> diagnosis;
    std::optional<std::string> last_crash;
  };
  // A stop keeps the old verdict; a crash without a verdict and a clean exit both clear it.
  for (const Case& c : {Case{"crash with a verdict", true, false, fresh, "fresh"},
                        Case{"crash without one", true, false, std::nullopt, std::nullopt},
                        Case{"stopped", false, true, std::nullopt, "old"},
                        Case{"clean", false, false, std::nullopt, std::nullopt}}) {
    instance::InstanceMeta meta;
    meta.last_crash = old;
    meta.playtime_ms = 10;
    meta.best_to_title_ms = 8000;
    GameExit exit;
    exit.now_ms = 5000;
    exit.start_ms = 900;
    exit.play_start_ms = 1000;
    exit.crashed = c.crashed;
    exit.stopped = c.stopped;
    exit.diagnosis = c.diagnosis;
    exit.exit_code = c.crashed ? 1 : 0;
    exit.marks = {{"spawned", 100}};
    exit.timings = {9000, 14000};
    apply_game_exit(meta, exit);
    EXPECT_EQ(meta.last_crash ? std::optional(meta.last_crash->headline) : std::nullopt, c.last_crash) << c.name;
    // 10 already played plus 5000 - 1000: playtime runs from play_start_ms, while last_played_ms
    // takes start_ms.
    EXPECT_EQ(meta.playtime_ms, 4010u);
    EXPECT_EQ(meta.last_played_ms, 900u);
    EXPECT_EQ(meta.last_launch, (instance::LaunchTimes{900, 9000, 14000, {{"spawned", 100}}, exit.exit_code, c.stopped}));
    EXPECT_EQ(meta.best_to_title_ms, 8000u);  // 9000 is not better
  }
  instance::InstanceMeta meta;
  GameExit exit;
  exit.now_ms = 10;
  exit.play_start_ms = 20;  // a clock that went back adds nothing
  exit.timings = {9000, std::nullopt};
  apply_game_exit(meta, exit);
  EXPECT_EQ(meta.playtime_ms, 0u);
  // With no best so far, the first time to title becomes the best.
  EXPECT_EQ(meta.best_to_title_ms, 9000u);
}

}  // namespace
}  // namespace tw::launch
