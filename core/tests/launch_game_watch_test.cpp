// The game watcher over a recording report: the fake Java as the game.

#include "launch/game_watch.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "launch_rig.hpp"
#include "instance/meta.hpp"
#include "launch/output.hpp"
#include "launch/warm.hpp"
#include "support/launch_fixture.hpp"
#include "support/run_awaitable.hpp"
#include "support/run_to_end.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The readings of a watched game.
struct TestLaunchHooks : GameReadings {
  std::optional<instance::Diagnosis> verdict;
  // One entry per call, so an empty vector also proves that the diagnosis was not asked for.
  std::vector<int> diagnosed_codes;
  std::vector<std::string> diagnosed_last;
  std::optional<fs::path> diagnosed_client_jar;
  std::vector<std::string> servers;
  bool servers_from_log = false;  // the launcher's own reader of latest.log
  // WatchFixture copies this into the report in its constructor, so a test has to set it before
  // the fixture is built; a later change has no effect.
  bool presence_fails = false;

  // Records what the watcher passed in and answers with the prepared verdict. With no verdict set,
  // a crash is reported without a headline.
  std::optional<instance::Diagnosis> diagnose_game_exit(const fs::path&, std::uint64_t, int code,
                                                        const std::vector<std::string>& last,
                                                        const std::optional<fs::path>& client_jar) override {
    diagnosed_codes.push_back(code);
    diagnosed_last = last;
    diagnosed_client_jar = client_jar;
    return verdict;
  }
  std::vector<std::string> read_recent_servers_from_log(const fs::path& dir) override {
    return servers_from_log ? GameReadings::read_recent_servers_from_log(dir) : servers;
  }
};

// Polls every 10 ms for up to 1000 rounds, so it gives up after about ten seconds and returns
// false instead of hanging the test.
bool wait_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Builds one line of the marker file, with its newline. The doubled braces are fmt's escape for
// literal ones; the name goes in unescaped, so it must need no JSON escaping.
std::string marker(std::string_view name, std::uint64_t epoch) {
  return fmt::format("{{\"mark\":\"{}\",\"epoch_ms\":{}}}\n", name, epoch);
}

// Runs one fake game with the reader and watcher threads a launch would give it. Member order
// matters: the rig is built from the data folder of `f`, and `sink` and `games` are references
// into the rig, so `f` and `rig` have to come first.
struct WatchFixture {
  test::LaunchFixture f;
  std::shared_ptr<TestLaunchHooks> hooks;
  test::LauncherRig rig{f.data.path()};
  test::RecordingSink& sink = rig.report->sink;
  GameTables& games = rig.games;
  SpawnedGame game;
  std::vector<std::thread> threads;
  std::optional<fs::path> client_jar;  // what the game is said to run with
  bool on_launcher_watchers = false;  // the launcher's own watcher threads, as a launch starts them

  explicit WatchFixture(std::shared_ptr<TestLaunchHooks> with = std::make_shared<TestLaunchHooks>())
      : hooks(std::move(with)) {
    rig.readings = hooks;
    // Must happen before `start`, as the watcher may touch the presence as soon as it runs.
    rig.report->throw_on_presence = hooks->presence_fails;
    // The watcher updates an existing record when the game ends, so each test begins with a fresh
    // one that has no launch, crash or servers in it.
    auto meta = instance::new_instance_meta("inst", "Inst", "1.21.4", "0.16.9", "none", 4096, std::nullopt);
    instance::write_instance_meta(f.inst, meta);
  }
  // A failed ASSERT returns from the test before `join`. Destroying a std::thread that is still
  // joinable would end the whole test program, so what is left is joined here, while the members
  // the threads use still exist.
  ~WatchFixture() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  // Starts the game as the launch flow does: log, readers, table entry, watcher.
  void start(const std::string& script, bool bench = false,
             std::shared_ptr<std::atomic<std::uint64_t>> shown = nullptr, bool in_running_games = true) {
    // The script has to be in place first, because the next call already starts the fake Java that
    // reads it.
    f.script(script);
    game = build_launch_command(f.data.path(), f.inst, f.options);
    auto log = LaunchLog::create(launch_log_path(f.inst));
    auto pending = std::make_shared<PendingLines>();
    // Indexing creates the entry if there is none, so the instance has an empty log before the
    // first line arrives.
    games.game_logs.with([](auto& logs) { logs["inst"].clear(); });
    // Entered before the watcher starts, so that it finds its own child there when the game ends.
    // Tests of a hidden game leave the entry out.
    if (in_running_games) games.running_games.with([&](auto& g) { g["inst"] = game.child; });
    // The pipe moves into the reader thread, so `game.out` cannot be read by a test afterwards.
    // `pending` is shared: the reader fills it and the watcher empties it.
    threads.emplace_back(read_game_output, std::move(game.out), log, pending);
    GameWatch w;
    w.instance_id = "inst";
    w.instance_dir = f.inst;
    w.child = game.child;
    w.pending_lines = pending;
    w.markers_path = markers_path(f.inst);
    w.started_ms = game.started_ms;
    // Times count from the start of the launch. These two marks are already in the list when the
    // watcher begins, ahead of those it reads from the marker file.
    w.marks = {{"checked", game.checked_ms - game.started_ms}, {"spawned", game.spawned_ms - game.started_ms}};
    w.spawned_ms = game.spawned_ms;
    w.bench = bench;
    // Null means an ordinary, visible start. A pointer to zero means the game is still hidden, and
    // a later non-zero value is the moment it was handed over.
    w.shown_at_ms = std::move(shown);
    w.arg_file = game.arg_file;
    w.client_jar = client_jar;
    if (on_launcher_watchers) {
      // This watcher belongs to the rig, not to `threads`, so `join` then waits for the output
      // reader alone.
      start_watcher(rig.launcher(), std::move(w));
    } else {
      // An empty stop token can never ask for a stop, so this watch lasts until the game ends.
      threads.emplace_back(watch_game, rig.launcher(), std::move(w), std::stop_token{});
    }
  }
  // Creates the file that `waitfile go` in a script waits for. Whatever the game should find when
  // it continues must be set up before this call.
  void go() { test::write_file(f.inst / "go", ""); }
  // The list is emptied so that the destructor finds nothing left to join.
  void join() {
    for (auto& t : threads) t.join();
    threads.clear();
  }
  // Gives JSON null unless there was exactly one state event, so a game whose end is reported
  // twice fails the comparison just like one that is not reported.
  json state_event() {
    auto e = sink.named("GameStateEvent");
    return e.size() == 1 ? json::parse(e[0].payload) : json();
  }
  instance::InstanceMeta meta() { return instance::read_instance_meta(f.inst); }
};

TEST(LaunchWatchExit, CodesStopsAndCrashes) {
  instance::Diagnosis boom;
  boom.headline = "Boom";
  boom.detail = "d";
  boom.cause = "c";
  boom.confidence = "high";
  struct Case {
    const char* name;
    std::string script;
    bool stop;
    int code;
    bool crash;
  };
  // A non-zero code counts as a crash unless a stop was requested. The signal case expects 134,
  // which is 128 plus signal number 6.
  for (const Case& c : {Case{"code 1 unasked", "out " + test::to_hex("last words\n") + "\nexit 1\n", false, 1, true},
                        Case{"code 1 after a stop", "out " + test::to_hex("up\n") + "\nwaitfile go\nexit 1\n", true, 1, false},
                        Case{"code 0", "exit 0\n", false, 0, false},
                        Case{"SIGABRT", "signal 6\n", false, 134, true}}) {
    WatchFixture w;
    w.client_jar = "/opt/client/tarnwick-client-1.21.4.jar";
    w.hooks->verdict = boom;
    // A crash from an earlier run shows what each ending does to the record: a new crash replaces
    // it, a requested stop leaves it, and a normal exit with code 0 clears it.
    auto old = boom;
    old.headline = "old crash";
    auto meta = w.meta();
    meta.last_crash = old;
    instance::write_instance_meta(w.f.inst, meta);
    w.start(c.script);
    if (c.stop) {
      ASSERT_TRUE(w.sink.wait_for("GameLogEvent", 1)) << c.name;
      // The request must be in the table before the game may exit; otherwise its code 1 would read
      // as a crash.
      w.games.stop_requests.with([](auto& s) { s.insert("inst"); });
      w.go();
    }
    ASSERT_TRUE(w.sink.wait_for("GameStateEvent", 1)) << c.name;
    // The event alone does not show that the watcher is done. Joining makes sure its remaining
    // work is over before the record, the tables and the counters are checked.
    w.join();

    json expected = {{"id", "inst"}, {"state", "exited"}, {"code", c.code}, {"error", nullptr}};
    // The `crash` key is present for a crash alone; in the other cases it is missing, not null.
    if (c.crash) {
      expected["error"] = "Boom";
      expected["crash"] = json::parse(record::write_json(boom));
    }
    EXPECT_EQ(w.state_event(), expected) << c.name;
    EXPECT_EQ(w.hooks->diagnosed_codes, c.crash ? std::vector<int>{c.code} : std::vector<int>{}) << c.name;
    if (c.crash) {
      EXPECT_EQ(w.hooks->diagnosed_client_jar, w.client_jar) << c.name;
    }
    if (c.code == 1 && c.crash) {
      EXPECT_EQ(w.hooks->diagnosed_last, std::vector<std::string>{"last words"});
    }
    auto after = w.meta();
    ASSERT_TRUE(after.last_launch) << c.name;
    EXPECT_EQ(after.last_launch->exit_code, c.code) << c.name;
    EXPECT_EQ(after.last_launch->stopped, c.stop) << c.name;
    EXPECT_EQ(after.last_launch->at_ms, w.game.started_ms) << c.name;
    EXPECT_EQ(after.last_played_ms, w.game.started_ms);
    // Reduces the stored crash to its headline, or to nothing, so that one comparison covers all
    // three outcomes.
    const std::optional<std::string> crash_headline =
        after.last_crash ? std::optional(after.last_crash->headline) : std::nullopt;
    EXPECT_EQ(crash_headline, c.crash ? std::optional<std::string>("Boom")
                                      : c.stop ? std::optional<std::string>("old crash") : std::nullopt)
        << c.name;
    EXPECT_TRUE(w.games.running_games.copy().empty());
    EXPECT_TRUE(w.games.stop_requests.copy().empty());
    EXPECT_EQ(w.rig.delays(), c.crash ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{3000})
        << c.name;
    EXPECT_EQ(w.rig.report->presence_clears.load(), 1);
  }
}

TEST(LaunchWatchExit, RecentServersAndTheRecordThroughTheLock) {
  WatchFixture w;
  auto meta = w.meta();
  meta.recent_servers = {{"A:1", 1}, {"B:2", 2}};
  instance::write_instance_meta(w.f.inst, meta);
  // B:2 is already in the record and C:3 is new. The merge keeps A:1 with its old time, gives B:2
  // a new time without a second entry, and appends C:3.
  w.hooks->servers = {"B:2", "C:3"};
  w.start("exit 0\n");
  ASSERT_TRUE(w.sink.wait_for("GameStateEvent", 1));
  w.join();
  auto after = w.meta();
  ASSERT_EQ(after.recent_servers.size(), 3u);
  EXPECT_EQ(after.recent_servers[0], (instance::RecentServer{"A:1", 1}));
  EXPECT_EQ(after.recent_servers[1].ip, "B:2");
  // The exact time depends on the clock, but it cannot lie before the game was spawned; the old
  // value was 2.
  EXPECT_GE(after.recent_servers[1].at_ms, w.game.spawned_ms);
  EXPECT_EQ(after.recent_servers[2].ip, "C:3");
}

TEST(LaunchWatchExit, ServersTheGameJoinedAreReadFromItsLog) {
  WatchFixture w;
  w.hooks->servers_from_log = true;
  std::filesystem::create_directories(w.f.inst / "logs");
  const std::string log =
      "[12:00:00] [Render thread/INFO]: Connecting to play.example.org, 25565\n"
      "[12:05:00] [Render thread/INFO]: Connecting to 10.0.0.2, 25570\n";
  // The log text travels as hex because its spaces and line breaks would otherwise split the
  // script command.
  w.start("write " + (w.f.inst / "logs" / "latest.log").string() + " " + test::to_hex(log) + "\nexit 0\n");
  ASSERT_TRUE(w.sink.wait_for("GameStateEvent", 1));
  w.join();
  auto after = w.meta();
  ASSERT_EQ(after.recent_servers.size(), 2u);
  EXPECT_EQ(after.recent_servers[0].ip, "play.example.org");
  EXPECT_EQ(after.recent_servers[1].ip, "10.0.0.2:25570");
}

// A benchmark run sends a result event even when the game left no result file; the result is then
// null and nothing is added to the record. `finished_ms` becomes `at_ms`, and the width and height
// are joined into 800x600.
TEST(LaunchWatchExit, FpsRunSendsItsResultBeforeTheState) {
  for (bool with_file : {true, false}) {
    WatchFixture w;
    const std::string bench = R"({"finished_ms":77,"avg":144.5,"window_width":800,"window_height":600})";
    w.start(with_file ? "write tarnwick-fpsbench.json " + test::to_hex(bench) + "\nexit 0\n" : "exit 0\n", true);
    ASSERT_TRUE(w.sink.wait_for("GameStateEvent", 1));
    w.join();
    std::vector<std::string> names;
    for (const auto& e : w.sink.events())
      if (e.name == "FpsResultEvent" || e.name == "GameStateEvent") names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"FpsResultEvent", "GameStateEvent"}));
    auto result = json::parse(w.sink.named("FpsResultEvent")[0].payload);
    auto after = w.meta();
    if (with_file) {
      EXPECT_EQ(result["result"]["at_ms"], 77);
      EXPECT_EQ(result["result"]["window"], "800x600");
      ASSERT_EQ(after.fps_results.size(), 1u);
      EXPECT_EQ(after.fps_results[0].avg, 144.5);
    } else {
      EXPECT_EQ(result, (json{{"id", "inst"}, {"result", nullptr}}));
      EXPECT_TRUE(after.fps_results.empty());
    }
  }
}

struct ThrowingHooks : TestLaunchHooks {
  // Set in the constructor because the fixture reads the flag while it is being built.
  ThrowingHooks() { presence_fails = true; }
  std::optional<instance::Diagnosis> diagnose_game_exit(const fs::path&, std::uint64_t, int,
                                                        const std::vector<std::string>&,
                                                        const std::optional<fs::path>&) override {
    throw Error("diagnosis broke");
  }
  std::vector<std::string> read_recent_servers_from_log(const fs::path&) override { throw std::runtime_error("x"); }
};

TEST(LaunchWatchExit, FailingServicesAndAnUnreadableRecordStillEndTheGame) {
  WatchFixture w(std::make_shared<ThrowingHooks>());
  // Replaces the valid record the fixture wrote, so the watcher cannot read it either.
  test::write_file(w.f.inst / "tarnwick.json", "{not a record");
  w.start("write tarnwick-fpsbench.json " + test::to_hex("{}") + "\nexit 2\n", true);
  ASSERT_TRUE(w.sink.wait_for("GameStateEvent", 1));
  w.join();
  // With the diagnosis failing, exit code 2 is still reported, but with a null error and no
  // `crash` key.
  EXPECT_EQ(w.state_event(), (json{{"id", "inst"}, {"state", "exited"}, {"code", 2}, {"error", nullptr}}));
  EXPECT_EQ(json::parse(w.sink.named("FpsResultEvent")[0].payload)["result"], nullptr);
  // The unreadable record stays byte for byte as it was; the watcher does not write a new one over
  // it.
  EXPECT_EQ(test::read_file(w.f.inst / "tarnwick.json"), "{not a record");
  EXPECT_TRUE(w.games.running_games.copy().empty());
}

TEST(LaunchWatchMarks, SplitLinesSentOnceWithTimesSinceTheStart) {
  WatchFixture w;
  const auto markers = w.f.inst / "logs" / "tarnwick-markers.jsonl";
  // The game waits first because the marker times depend on its start time, which is known only
  // after `start` returns. The pauses give the watcher time to read the file between the two
  // parts.
  w.start("waitfile go\nappendfile logs/tarnwick-markers.jsonl part1\nsleep 300\n"
          "appendfile logs/tarnwick-markers.jsonl part2\nsleep 300\nexit 0\n");
  const std::uint64_t s = w.game.started_ms;
  // The third mark lies 5 ms before the start, so its difference would be negative; it is expected
  // as 0 and must not wrap around to a huge unsigned number.
  const std::string both = marker("title_first_render", s + 9000) + marker("splash_done", s + 14000) +
                           marker("early", s > 5 ? s - 5 : 0);
  // Cuts inside the last line: its final ten bytes are eight digits of the time, the closing brace
  // and the newline. The watcher has to hold the incomplete line until the rest arrives, and then
  // send it once.
  const std::size_t cut = both.size() - 10;
  test::write_file(w.f.inst / "part1", both.substr(0, cut));
  test::write_file(w.f.inst / "part2", both.substr(cut));
  w.go();
  ASSERT_TRUE(w.sink.wait_for("GameStateEvent", 1));
  w.join();
  std::vector<json> marks;
  for (const auto& e : w.sink.named("GameMarkEvent")) marks.push_back(json::parse(e.payload));
  // `checked` and `spawned` are missing here because they were handed to the watcher with a
  // visible start, and just the marks read from the file are sent.
  EXPECT_EQ(marks, (std::vector<json>{{{"id", "inst"}, {"name", "title_first_render"}, {"ms", 9000}},
                                      {{"id", "inst"}, {"name", "splash_done"}, {"ms", 14000}},
                                      {{"id", "inst"}, {"name", "early"}, {"ms", 0}}}));
  auto after = w.meta();
  EXPECT_EQ(after.last_launch->to_title_ms, 9000u);
  EXPECT_EQ(after.last_launch->to_usable_ms, 14000u);
  // The new record had no best time, so this first run sets it.
  EXPECT_EQ(after.best_to_title_ms, 9000u);
  // The two marks from the start plus three from the file, in that order, so `early` sits at index
  // 4 although its time is 0.
  ASSERT_EQ(after.last_launch->marks.size(), 5u);
  EXPECT_EQ(after.last_launch->marks[0].first, "checked");
  EXPECT_EQ(after.last_launch->marks[4], (instance::LaunchMark{"early", 0}));
  (void)markers;
}

TEST(LaunchWatchWarm, HeldMarksGoOutAtTheHandoverWithZero) {
  WatchFixture w;
  auto shown = std::make_shared<std::atomic<std::uint64_t>>(0);
  test::write_file(w.f.inst / "early", marker("hidden_mark", 5));
  // The second output line comes 300 ms after the first, so by the time both have been reported
  // the watcher has had time to see the early mark. That makes the check for no mark events below
  // meaningful.
  w.start("appendfile logs/tarnwick-markers.jsonl early\nout " + test::to_hex("ready\n") +
              "\nsleep 300\nout " + test::to_hex("ready2\n") +
              "\nwaitfile go\nappendfile logs/tarnwick-markers.jsonl late\nsleep 300\nexit 0\n",
          false, shown);
  const std::uint64_t s = w.game.started_ms;
  ASSERT_TRUE(w.sink.wait_for("GameLogEvent", 2));
  EXPECT_TRUE(w.sink.named("GameMarkEvent").empty());
  // Far ahead of the real clock, so the expected figures can come only from this stored value and
  // not from the time the watcher notices the change.
  const std::uint64_t handover = s + 50'000;
  // Stored before `go`, so the late mark is written when the game already counts as shown.
  shown->store(handover);
  test::write_file(w.f.inst / "late", marker("instant_shown", handover + 700));
  w.go();
  ASSERT_TRUE(w.sink.wait_for("GameStateEvent", 1));
  w.join();
  std::vector<std::pair<std::string, std::uint64_t>> marks;
  for (const auto& e : w.sink.named("GameMarkEvent")) {
    auto j = json::parse(e.payload);
    marks.emplace_back(j["name"], j["ms"]);
  }
  ASSERT_EQ(marks.size(), 4u);
  // Everything that happened before the handover is sent with 0, since the player waited for none
  // of it. Unlike in a visible start, `checked` and `spawned` are sent too.
  EXPECT_EQ(marks[0], (std::pair<std::string, std::uint64_t>{"checked", 0}));
  EXPECT_EQ(marks[1], (std::pair<std::string, std::uint64_t>{"spawned", 0}));
  EXPECT_EQ(marks[2], (std::pair<std::string, std::uint64_t>{"hidden_mark", 0}));
  EXPECT_EQ(marks[3], (std::pair<std::string, std::uint64_t>{"instant_shown", 700}));
  auto after = w.meta();
  // The launch is dated from the handover, not from the hidden start, and `instant_shown` at 700
  // ms serves as both the title time and the usable time.
  EXPECT_EQ(after.last_launch->at_ms, handover);
  EXPECT_EQ(after.last_launch->to_title_ms, 700u);
  EXPECT_EQ(after.last_launch->to_usable_ms, 700u);
}

TEST(LaunchWatchWarm, AGameThatEndsHiddenOnlyLeavesItsOwnSlot) {
  for (bool ours : {true, false}) {
    WatchFixture w;
    auto shown = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Kept as raw text to show that a game nobody saw leaves the instance's record untouched.
    const std::string before = test::read_file(w.f.inst / "tarnwick.json");
    // Code 1 would be a crash for a visible game; here it must cause no event, diagnosis or delay.
    w.start("waitfile go\nexit 1\n", false, shown, false);
    auto warm = std::make_shared<WarmGame>();
    warm->instance_id = "inst";
    // In the second round the slot holds another child of the same instance, so the watcher must
    // compare the child and not the instance id before it empties the slot.
    warm->child = ours ? w.game.child : std::make_shared<RunningGame>(nullptr);
    warm->shown_at_ms = shown;
    w.games.warm_game.set(warm);
    w.go();
    // No event marks the end of a hidden game, so joining is the only way to wait for it.
    w.join();
    EXPECT_EQ(w.games.warm_game.copy() == nullptr, ours);
    EXPECT_TRUE(w.sink.named("GameStateEvent").empty());
    EXPECT_TRUE(w.hooks->diagnosed_codes.empty());
    EXPECT_EQ(test::read_file(w.f.inst / "tarnwick.json"), before);
    EXPECT_TRUE(w.rig.delays().empty());
  }
}

TEST(LaunchWatchTables, ASuccessorsEntryStaysAndOtherGamesHoldTheWindow) {
  WatchFixture w;
  w.start("waitfile go\nexit 0\n");
  auto successor = std::make_shared<RunningGame>(nullptr);
  // Replaces the entry while the first game still runs. Its watcher must then see at the end that
  // the entry is no longer its own and leave it, and with a game still in the table it must not
  // restore the window or clear the presence.
  w.games.running_games.with([&](auto& g) { g["inst"] = successor; });
  w.go();
  ASSERT_TRUE(w.sink.wait_for("GameStateEvent", 1));
  w.join();
  EXPECT_EQ(w.games.running_games.copy().at("inst"), successor);
  EXPECT_EQ(w.rig.report->restores.load(), 0);
  EXPECT_TRUE(w.rig.delays().empty());
  EXPECT_EQ(w.rig.report->presence_clears.load(), 0);

  // The counterpart: with no other game left, the same ending restores the window once.
  WatchFixture last;
  last.start("exit 0\n");
  ASSERT_TRUE(last.sink.wait_for("GameStateEvent", 1));
  last.join();
  EXPECT_EQ(last.rig.report->restores.load(), 1);
}

TEST(LaunchWatchOutput, SixThousandLinesReachThePageTheBufferAndTheLog) {
  WatchFixture w;
  std::string bytes;
  std::vector<std::string> lines;
  for (int i = 0; i < 6000; ++i) {
    // Every ninth line ends in a byte that is not valid UTF-8, and the odd lines end in CRLF. The
    // page must get U+FFFD for the bad byte and no carriage return.
    std::string text = "line " + std::to_string(i) + (i % 9 == 0 ? "\xfe" : "");
    bytes += text + (i % 2 ? "\r\n" : "\n");
    lines.push_back(i % 9 == 0 ? "line " + std::to_string(i) + "\xef\xbf\xbd" : text);
  }
  test::write_file(w.f.data / "stdout.bin", bytes);
  w.start("outfile " + (w.f.data / "stdout.bin").string() + "\nwaitfile go\nexit 0\n");
  ASSERT_TRUE(w.sink.wait_for("GameLogEvent", 1));
  // The argument file (with the token) is gone while the game still runs.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(w.game.arg_file->path()); }));
  // Shows that the argument file went while the game was alive, and not as part of the cleanup
  // after its end.
  EXPECT_FALSE(w.game.child->poll());
  w.go();
  ASSERT_TRUE(w.sink.wait_for("GameStateEvent", 1));
  w.join();

  std::vector<std::string> sent;
  for (const auto& e : w.sink.named("GameLogEvent")) {
    auto j = json::parse(e.payload);
    EXPECT_EQ(j["id"], "inst");
    for (const auto& l : j["lines"]) sent.push_back(l);
  }
  // The lines may be spread over several events; joined together, none may be lost, doubled or out
  // of order.
  EXPECT_EQ(sent, lines);
  const auto kept = w.games.game_logs.copy().at("inst");
  ASSERT_EQ(kept.size(), 5000u);
  // Of 6000 lines the buffer keeps the last 5000, so the first one kept is number 1000.
  EXPECT_EQ(kept.front(), lines[1000]);
  // The log file holds the game's raw bytes, with the bad bytes and carriage returns that were
  // changed for the page.
  EXPECT_EQ(test::read_file(launch_log_path(w.f.inst)), bytes);
  for (const auto& e : w.sink.events()) EXPECT_EQ(e.payload.find("SECRET-TOKEN-123"), std::string::npos);
  EXPECT_EQ(bytes.find("SECRET-TOKEN-123"), std::string::npos);

  auto call = [&](const std::string& id) {
    return json(test::run_awaitable(w.rig.runtime, game_log(w.rig.launcher(), id)));
  };
  EXPECT_EQ(call("inst"), json(std::vector<std::string>(lines.begin() + 1000, lines.end())));
  w.games.game_logs.with([](auto& logs) { logs.clear(); });  // as after a restart of the launcher
  // With the buffer gone, the answer comes from the log file, and it must have the same limit and
  // the same text clean-up as the one from memory.
  EXPECT_EQ(call("inst"), json(std::vector<std::string>(lines.begin() + 1000, lines.end())));
  EXPECT_EQ(call("never-ran"), json::array());
  // An id that points outside its own folder gets an empty list, as does one that never ran.
  EXPECT_EQ(call("../inst"), json::array());
}

// The launcher goes while the game runs: stopping its watchers ends the
// watch within a tick, never the game, and the game's later output and end
// reach nothing of the launcher.
TEST(LaunchWatchStop, StoppedWatchersLeaveTheGameRunningAndReportNothingMore) {
  WatchFixture w;
  // Has to be set before `start`, which picks the kind of watcher from it.
  w.on_launcher_watchers = true;
  w.start("out " + test::to_hex("up\n") + "\nwaitfile go\nout " + test::to_hex("later\n") + "\nexit 0\n");
  ASSERT_TRUE(w.sink.wait_for("GameLogEvent", 1, std::chrono::seconds(10)));
  w.rig.watchers.stop_all();
  // Counted after the stop, so any event beyond this number came from a watch that should have
  // ended.
  const std::size_t heard = w.sink.events().size();
  EXPECT_FALSE(w.game.child->poll());

  w.go();
  EXPECT_EQ(test::LaunchFixture::finish(w.game), 0);
  // The absence of an event cannot be waited for, so a watcher that was still alive gets a full
  // second to report the later output or the exit.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(w.sink.events().size(), heard);
  // The game's end was not recorded either, since the record is written by the watcher that has
  // been stopped.
  EXPECT_FALSE(w.meta().last_launch.has_value());

  // A start that comes too late is refused rather than left unwatched.
  EXPECT_THROW(w.rig.watchers.start([](std::stop_token) {}), Error);
}

}  // namespace
}  // namespace tw::launch
