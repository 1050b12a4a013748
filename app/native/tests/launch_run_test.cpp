// The launch body and the play commands end to end: the fake Java as the
// game, the sign-in fakes behind the account, a stand-in installer.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/services.hpp"
#include "app/setup.hpp"
#include "auth/store.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "command_calls.hpp"
#include "fake_window.hpp"
#include "commands/diagnostics/commands.hpp"
#include "commands/discord/presence.hpp"
#include "http/client.hpp"
#include "gpu/preference.hpp"
#include "instance/meta.hpp"
#include "commands/instances/commands.hpp"
#include "commands/launch/commands.hpp"
#include "launch/play.hpp"
#include "commands/launch/wiring.hpp"
#include "launch/prepare.hpp"
#include "launch/services.hpp"
#include "launch/step_account.hpp"
#include "launch/step_list.hpp"
#include "launch/step_switches.hpp"
#include "launch/steps.hpp"
#include "launch/warm.hpp"
#include "record/record.hpp"
#include "support/run_to_end.hpp"
#include "support/env.hpp"
#include "support/fake_discord.hpp"
#include "support/errors.hpp"
#include "support/fake_sign_in.hpp"
#include "support/fixtures.hpp"
#include "support/hex.hpp"
#include "support/launch_fixture.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Lower case without dashes, the form the link's reply carries. The link test asks for the same
// account in upper case.
constexpr const char* kUuid = "0123456789abcdef0123456789abcdef";

// One launcher with its instance, fakes and runtime, ready to play. Members are destroyed in
// reverse order of declaration, so `app` goes before the handle, window, sink and runtime that it
// and its watcher use, and the temporary folder `fx` goes last. A new member that the App refers
// to belongs above `app`.
struct RunRig {
  test::LaunchFixture fx;
  // The three variables hold for the whole process, not for one rig. When a second rig is built
  // while the first is still alive, games started from then on follow the second's script and
  // record. A test must therefore let the first rig's game end before it builds the next rig.
  test::ScopedEnv config{"XDG_CONFIG_HOME", (fx.data / "config").string()};
  test::ScopedEnv record{"FAKE_JAVA_RECORD", (fx.data / "record.json").string()};
  test::ScopedEnv script_env{"FAKE_JAVA_SCRIPT", (fx.data / "script").string()};
  test::FakeSignInServices fake;
  test::TempDir resources;
  async::Runtime runtime{2, 1};
  test::RecordingSink sink;
  test::FakeWindow window;
  AppHandle handle{&sink, &runtime, [this] { return resources.path(); }, &window};
  std::shared_ptr<test::StopCountingHooks> hooks = std::make_shared<test::StopCountingHooks>();
  fs::path jar_121 = fx.data / "client" / "tarnwick-client-1.21.4.jar";
  fs::path jar_26 = fx.data / "client" / "tarnwick-client-26.1.jar";
  std::unique_ptr<App> app;
  // In place of the launch's own preparation of `mods` when set; a stand-in
  // may end with `own_sync`, the launch's own.
  launch::SyncMods sync_mods;
  launch::SyncMods own_sync;
  CommandTable table;
  // Atomic because the launch counts on the runtime's threads while the test reads from its own.
  std::atomic<int> repairs{0};
  // What a repair does to the files. The default changes nothing, so a repair that is counted but
  // does not help is what a test gets unless it sets this.
  std::function<void()> mend = [] {};
  std::atomic<int> probes{0};
  bool light = true;

  // The game's watcher may still be on its last steps after "exited".
  ~RunRig() { std::this_thread::sleep_for(300ms); }

  // `presence` and `open_link`: in place of the test hooks' and the
  // in-game link when set.
  explicit RunRig(files::Settings settings = {}, std::shared_ptr<Presence> presence = nullptr,
                  launch::OpenClientLink open_link = {}) {
    test::write_file(jar_121, "client jar");
    test::write_file(jar_26, "client jar");
    test::write_file(fx.inst / "mods" / "fabric-api-0.100.jar", "api");  // no catalogue needed
    // Unless a test writes another script, the game ends at once with code 0.
    test::write_file(fx.data / "script", "exit 0\n");
    Services services = test::services_of(hooks);
    if (presence) services.presence = std::move(presence);
    // The jars decide which instances can run the client. In the switches test an instance on 26.1
    // gets the jar listed for 26.1.2, while 1.20.1 matches neither jar and starts without one.
    app = std::make_unique<App>(fx.data.path(), std::move(settings),
                                std::vector<client::ClientJar>{{"1.21.4", jar_121}, {"26.1.2", jar_26}},
                                std::make_shared<http::HttpClient>(http::http_client()), std::move(services));
    app->endpoints = fake.endpoints();
    // The launcher's own steps, with a counted repair, the warm game's stops
    // counted with the commands' own, the desktop's theme as the test says
    // and the preparation of `mods` it may hold up.
    launch::LaunchServices launch_with = launch_services(*app, handle);
    // Must be taken before `sync_mods` is replaced below. Taken afterwards, it would hold the
    // replacement, which would then call itself without end.
    own_sync = launch_with.sync_mods;
    launch_with.repair = [this](fs::path) -> asio::awaitable<void> {
      ++repairs;
      mend();
      co_return;
    };
    launch_with.prefers_light_theme = [this] {
      ++probes;
      return light;
    };
    // Looks at the rig's `sync_mods` on each launch rather than now, so a test can set it after
    // the rig is built.
    launch_with.sync_mods = [this](fs::path dir, instance::InstanceMeta& m, std::optional<fs::path> jar) {
      if (sync_mods) return sync_mods(std::move(dir), m, std::move(jar));
      return own_sync(std::move(dir), m, std::move(jar));
    };
    if (open_link) launch_with.open_link = std::move(open_link);
    std::shared_ptr<launch::LaunchSteps> steps = launch::launch_steps(std::move(launch_with));
    // `own` copies the original stop before the assignment replaces it, so the wrapper counts and
    // then passes the call on instead of calling itself. Counting into the shared hooks gives
    // tests one figure for both ways a warm game is stopped.
    steps->warm.stop = [this, own = steps->warm.stop](const launch::Launcher& l) {
      ++hooks->stops;
      return own(l);
    };
    wire_launcher(*app, handle, std::move(steps));
    // 86,400,000 ms is 24 hours, far enough ahead that a launch uses the stored token `mc-live`
    // without renewing it.
    sign_in(system_clock().unix_ms() + 86'400'000);
    register_launch_commands(table);
    meta([](instance::InstanceMeta&) {});
  }

  // Replaces the whole store with one account and makes it active, so calling it again with
  // another time changes the expiry and does not add a second account.
  void sign_in(std::int64_t expires_ms) {
    auto store = std::make_shared<auth::Store>();
    store->accounts.push_back({kUuid, "Steve", std::nullopt, "ms-refresh", "mc-live",
                               static_cast<std::uint64_t>(expires_ms)});
    store->active = kUuid;
    app->account_store.set(store);
  }

  // The instance record: 1.21.4, client on, windowed, then `change`.
  void meta(const std::function<void(instance::InstanceMeta&)>& change) {
    // Starts from a fresh record on every call and writes it whole. A second call therefore drops
    // what an earlier one set, and anything a launch has stored since, such as the last crash.
    instance::InstanceMeta m;
    m.id = "inst";
    m.name = "Inst";
    m.minecraft = "1.21.4";
    change(m);
    instance::write_instance_meta(fx.inst, m);
  }
  void script(const std::string& text) { test::write_file(fx.data / "script", text); }

  // The default arguments name the rig's own instance. The call blocks until the command has
  // replied, so tests that need to act during a launch run it on another thread.
  test::CommandAnswer call(std::string name, std::string args = R"({"id":"inst"})") {
    return test::call_command(table, *app, handle, std::move(name), std::move(args));
  }

  // run_launch to its end; "" for success, else the error text.
  std::string launch(bool bench = false, bool instant = false) {
    // Goes to run_launch directly and not through the command table, which lets a test choose the
    // FPS test (`bench`) or a warm start (`instant`).
    return test::run_to_end(
        runtime, launch::run_launch(launcher_of(*app), "inst", std::vector<std::string>{}, bench, instant), 20s);
  }

  // The game writes its record some time after the launch returns, so a missing or half-written
  // file fails to parse and is tried again, up to 500 times 10 ms apart. After that the result is
  // null. A record left by an earlier game of the same rig is returned at once, so remove it
  // before a second launch whose record matters.
  json game_record() {
    for (int i = 0; i < 500; ++i) {
      try {
        return json::parse(test::read_file(fx.data / "record.json"));
      } catch (...) {
        std::this_thread::sleep_for(10ms);
      }
    }
    return {};
  }
  // The launch's own JVM switches: after the bench output switch, before the
  // version's first JVM argument.
  std::vector<std::string> switches() {
    auto args = game_record()["args"].get<std::vector<std::string>>();
    std::vector<std::string> out;
    bool in = false;
    // The order of the three checks leaves both markers out. Arguments `-Dtarnwick.bench.out=f`,
    // `A`, `B`, `-Djava.library.path=p` give `A`, `B`: the first marker turns collecting on only
    // after its own turn, and the second ends the loop before it is added.
    for (const auto& a : args) {
      if (a.rfind("-Djava.library.path=", 0) == 0) break;
      if (in) out.push_back(a);
      if (a.rfind("-Dtarnwick.bench.out=", 0) == 0) in = true;
    }
    return out;
  }
  std::vector<std::string> event_order() const {
    std::vector<std::string> out;
    // States and marks come as two kinds of event, and this merges them in the order they were
    // sent. It covers everything since the rig was built, for all launches and instances together.
    for (const auto& e : sink.events()) {
      auto p = json::parse(e.payload);
      if (e.name == "game-state") out.push_back(p["state"]);
      if (e.name == "game-mark") out.push_back(p["name"]);
    }
    return out;
  }
  // True when no trace of a launch is left: no running game, no id still launching, no client link
  // and no warm game. Stop requests are not looked at; a test that cares checks them itself.
  bool clean_tables() {
    return app->games.running_games.with([](auto& t) { return t.empty(); }) &&
           app->games.launching_ids.with([](auto& t) { return t.empty(); }) &&
           app->games.client_links.with([](auto& t) { return t.empty(); }) &&
           !app->games.warm_game.with([](auto& w) { return static_cast<bool>(w); });
  }
  bool wait_for_exit() {
    // A launch that gets going sends three states: starting, running, exited. The count runs from
    // the rig's creation, so for a second launch on the same rig it is met at once and only the
    // tables are waited for. Tests that need the second "exited" wait for six states instead.
    return sink.wait_for("game-state", 3, 10s) &&
           [&] {
             // The last entries may go a little later than the event, so the tables get up to 5 s
             // more to empty.
             for (int i = 0; i < 500 && !clean_tables(); ++i) std::this_thread::sleep_for(10ms);
             return clean_tables();
           }();
  }
};

// The idle scheduling policy (SCHED_IDLE, 5 in /proc's stat) or a raised
// nice value.
bool runs_below_normal(int pid, int nice) {
  std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The process name in field 2 is in parentheses and may itself hold spaces or a closing one, so
  // reading starts after the last `)`. Skipping two characters, the `)` and a space, makes the
  // next word field 3.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  // Each turn overwrites `field`, so after the reads for fields 3 to 41 it holds field 41, the
  // scheduling policy.
  for (int i = 3; i <= 41 && rest >> field; ++i) {
  }
  return field == "5" || nice > 0;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(LaunchRun, PlayStartsAnnouncesMinimisesAndRestoresAtTheEnd) {
  RunRig rig;
  // `waitfile go` keeps the game alive until the test writes that file, so everything up to then
  // is checked against a running game.
  rig.script("waitfile go\nexit 0\n");
  auto r = rig.call("launch_instance");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  // Compared without waiting: by the time the command replies, "running" has been sent.
  EXPECT_EQ(rig.event_order(), (std::vector<std::string>{"starting", "checked", "spawned", "running"}));
  EXPECT_EQ(rig.window.minimizes.load(), 1);
  EXPECT_TRUE(rig.app->minimized_by_launch);

  auto rec = rig.game_record();
  // The token reaches Java only through the owner-only argument file.
  EXPECT_EQ(rec["arg_file_mode"], 0600);
  // The command line itself must not hold the token, as other users on the machine can read a
  // process's arguments.
  EXPECT_EQ(rec["argv"].dump().find("mc-live"), std::string::npos);
  auto args = rec["args"].get<std::vector<std::string>>();
  auto token = std::find(args.begin(), args.end(), "--accessToken");
  ASSERT_NE(token, args.end());
  EXPECT_EQ(*(token + 1), "mc-live");
  EXPECT_TRUE(contains(args, "Steve"));
  // The instance had no options.txt, so the window mode is the file's only line.
  EXPECT_EQ(test::read_file(rig.fx.inst / "options.txt"), "fullscreen:false\n");

  test::write_file(rig.fx.inst / "go", "");
  ASSERT_TRUE(rig.wait_for_exit());
  EXPECT_EQ(rig.event_order().back(), "exited");
  // The window may come back slightly after the tables are empty, hence up to 2 s of polling
  // before the count is checked.
  for (int i = 0; i < 200 && rig.window.restores.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rig.window.restores.load(), 1);
  // One entry for each switch of the low-memory state: on while the launcher is out of the way,
  // off again when it returns.
  EXPECT_EQ(rig.window.low_memory, (std::vector<bool>{true, false}));
  EXPECT_FALSE(rig.app->minimized_by_launch);
}

// A page that loads while the game runs reads the run's marks in the list
// and the instance's view: every mark told so far, the launcher's own and
// the game's, with the figures the events gave; none once the game is gone,
// and a new run shows only its own.
TEST(LaunchRun, TheListGivesTheMarksOfTheRunGoingNow) {
  RunRig rig;
  register_instance_commands(rig.table);
  // The marks sent from the `from`th on.
  auto told = [&](std::size_t from) {
    json marks = json::array();
    const auto events = rig.sink.named("game-mark");
    for (std::size_t i = from; i < events.size(); ++i) {
      // Each mark becomes a pair of name and milliseconds, the same shape as an entry of
      // `run_marks`, so the two can be compared directly.
      auto p = json::parse(events[i].payload);
      marks.push_back({p["name"], p["ms"]});
    }
    return marks;
  };
  auto listed = [&] { return json::parse(rig.call("list_instances", "{}").json).at(0); };
  auto viewed = [&] { return json::parse(rig.call("get_instance").json); };

  // An epoch long past counts as the launch's start: 0 ms.
  rig.script(fmt::format("append logs/tarnwick-markers.jsonl {}\nwaitfile go\nexit 0\n",
                         test::to_hex("{\"mark\":\"prelaunch\",\"epoch_ms\":1}\n")));
  ASSERT_TRUE(rig.call("launch_instance").ok);
  // The launcher's "checked" and "spawned", then the "prelaunch" that the game wrote to its marker
  // file.
  ASSERT_TRUE(rig.sink.wait_for("game-mark", 3, 10s));
  const json first = told(0);
  ASSERT_EQ(first.size(), 3u) << first;
  EXPECT_EQ(first[2], json::array({"prelaunch", 0}));
  EXPECT_EQ(listed()["running"], true);
  EXPECT_EQ(listed()["run_marks"], first);
  EXPECT_EQ(viewed()["run_marks"], first);

  test::write_file(rig.fx.inst / "go", "");
  ASSERT_TRUE(rig.wait_for_exit());
  EXPECT_EQ(listed()["running"], false);
  EXPECT_TRUE(listed()["run_marks"].is_null()) << listed()["run_marks"];
  EXPECT_TRUE(viewed()["run_marks"].is_null());

  // With the old file still there, the second game would end as soon as it started.
  fs::remove(rig.fx.inst / "go");
  rig.script("waitfile go\nexit 0\n");
  ASSERT_TRUE(rig.call("launch_instance").ok);
  // The count covers both runs: three marks from the first and the second's own "checked" and
  // "spawned". The second script writes no marker.
  ASSERT_TRUE(rig.sink.wait_for("game-mark", 5, 10s));
  const json second = told(3);
  ASSERT_EQ(second.size(), 2u) << second;
  EXPECT_EQ(second[0][0], "checked");
  EXPECT_EQ(second[1][0], "spawned");
  // Gives a mark left over from the first run the chance to show up, so the comparison below means
  // something.
  std::this_thread::sleep_for(300ms);  // a few ticks of the watcher
  EXPECT_EQ(listed()["run_marks"], second);
  test::write_file(rig.fx.inst / "go", "");
  // Three states for each of the two runs.
  EXPECT_TRUE(rig.sink.wait_for("game-state", 6, 10s));
}

// The launcher quits while the game runs: the App goes and the game stays.
// Its watcher stops with the App, so whatever the game still prints and
// however it ends, nothing reaches the page or the App's state any more.
TEST(LaunchRun, TheAppGoesWhileTheGameRunsAndTheGameOutlivesItsWatcher) {
  RunRig rig;
  rig.script("out " + test::to_hex("up\n") + "\nwaitfile go\nout " + test::to_hex("still here\n") +
             "\nexit 3\n");
  auto r = rig.call("launch_instance");
  ASSERT_TRUE(r.ok) << r.json;
  ASSERT_TRUE(rig.sink.wait_for("game-log", 1, 10s));  // the watcher is at work
  // The table goes with the App, so the test keeps its own hold on the child to ask for its exit
  // code later.
  auto child = rig.app->games.running_games.with([](auto& t) { return t.at("inst"); });
  const std::string record_before = test::read_file(rig.fx.inst / "tarnwick.json");

  // Only the App is destroyed. The runtime, sink and window live on, so a watcher that had not
  // stopped could still report and would be noticed below. The events are counted after the reset,
  // since the shutdown itself may send some.
  rig.app.reset();
  const std::size_t heard = rig.sink.events().size();
  EXPECT_FALSE(child->poll());  // the game runs on

  test::write_file(rig.fx.inst / "go", "");
  std::optional<int> code;
  // The assignment inside the condition keeps the code that ends the loop. After about 10 s
  // without an exit `code` stays empty and the check below fails.
  for (int i = 0; i < 1000 && !(code = child->poll()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(code, 3);
  // Time for a watcher's many ticks and its exit bookkeeping.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(rig.sink.events().size(), heard);
  EXPECT_EQ(test::read_file(rig.fx.inst / "tarnwick.json"), record_before);
  // The launch had minimised the window, but with the App gone nothing brings it back.
  EXPECT_EQ(rig.window.restores.load(), 0);
}

// The launch and the watcher report to the real presence: "Starting up" with
// the version when the game starts, the details gone once the last game has
// exited, both on one connection to the Discord socket.
TEST(LaunchRun, TheGameStartAndTheLastExitReachDiscord) {
  test::TempDir run{"tw-discord"};
  // Set before the rig is built, so the presence finds the fake's socket in this folder and not a
  // real Discord client's.
  test::ScopedEnv xdg{"XDG_RUNTIME_DIR", run.path().string()};
  test::FakeDiscord discord{run / "discord-ipc-0"};
  presence::WorkerOptions worker;
  worker.idle_wait = 30ms;
  worker.reply_timeout = 500ms;
  // Stands in for the fetched document, so the application id is known and the test needs no
  // network.
  worker.fetch_app_document = [] { return json{{"app_id", "123456789012345678"}}; };
  RunRig rig({}, std::make_shared<DiscordPresence>(worker, "https://tarnwick.example"));
  // The presence is handed to the App's constructor, so it can be given the App only afterwards.
  rig.app->services.presence->attach(*rig.app);

  rig.script("waitfile go\nexit 0\n");
  auto r = rig.call("launch_instance");
  ASSERT_TRUE(r.ok) << r.json;
  // First the handshake with the application id, then the activity for the starting game.
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].value, json({{"client_id", "123456789012345678"}, {"v", 1}}));
  EXPECT_EQ(frames[1].value["cmd"], "SET_ACTIVITY");
  const json& activity = frames[1].value["args"]["activity"];
  EXPECT_EQ(activity["details"], "Starting up");
  EXPECT_EQ(activity["assets"]["large_text"], "Tarnwick Client · Minecraft 1.21.4");
  EXPECT_TRUE(activity["timestamps"]["start"].is_number_unsigned());

  test::write_file(rig.fx.inst / "go", "");
  ASSERT_TRUE(rig.wait_for_exit());
  frames = discord.wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  // A null activity is how Discord is told to clear what it shows.
  EXPECT_TRUE(frames[2].value["args"]["activity"].is_null()) << frames[2].payload;
  EXPECT_EQ(frames[2].connection, 1);
}

TEST(LaunchRun, AlreadyMinimisedWindowAndTheFpsTestAreLeftAlone) {
  RunRig rig;
  // The launch did not minimise this window, so it must not claim to have done so; otherwise the
  // end of the game would bring up a window the user had put away.
  rig.window.minimized = true;
  EXPECT_EQ(rig.launch(), "");
  EXPECT_EQ(rig.window.minimizes.load(), 0);
  EXPECT_FALSE(rig.app->minimized_by_launch);
  ASSERT_TRUE(rig.wait_for_exit());

  RunRig bench;
  // `true` selects the FPS test, during which the launcher's window stays as it is.
  EXPECT_EQ(bench.launch(true), "");
  EXPECT_EQ(bench.window.minimizes.load(), 0);
  ASSERT_TRUE(bench.wait_for_exit());
}

TEST(LaunchRun, SecondPlayDuringASlowLaunchIsRefusedThenAcceptedAfter) {
  RunRig rig;
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Holds the first launch in its preparation, for at most 2000 × 5 ms = 10 s if it is never
  // released. Waiting on a timer rather than sleeping leaves the runtime's thread free for other
  // work meanwhile.
  rig.sync_mods = [release, &rig](fs::path dir, instance::InstanceMeta& m,
                                  std::optional<fs::path> jar) -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 2000 && !release->load(); ++i) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    auto syncing = rig.own_sync(std::move(dir), m, std::move(jar));
    co_return co_await std::move(syncing);
  };
  auto first = std::async(std::launch::async, [&] { return rig.call("launch_instance"); });
  // The second play must come after the first has claimed the instance; otherwise the second might
  // be the one accepted, and the test would check the wrong reply.
  for (int i = 0; i < 500 && rig.app->games.launching_ids.with([](auto& s) { return s.empty(); }); ++i)
    std::this_thread::sleep_for(10ms);
  auto second = rig.call("launch_instance");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.json, "\"This instance is already starting or running.\"");
  *release = true;
  auto r = first.get();
  EXPECT_TRUE(r.ok) << r.json;
  ASSERT_TRUE(rig.wait_for_exit());

  auto third = rig.call("launch_instance");
  EXPECT_TRUE(third.ok) << third.json;
  // Six states are two full runs. The refused play added none.
  ASSERT_TRUE(rig.sink.wait_for("game-state", 6, 10s));
}

// options.txt as a pack's overrides or a hand edit may leave it. One byte
// that is not UTF-8 is read as the game reads it and kept as it was; past
// the reader's bounds the launch goes on without the window mode and its
// log says so, a change refuses with a sentence naming the file, and the
// instance view shows no preset. None of them stops the launch.
TEST(LaunchRun, NoShapeOfOptionsTxtStopsALaunchOrHidesTheInstance) {
  std::string settings;
  // `<=` makes 262,145 settings, one over the bound. At 3 bytes each that is 786,435 bytes, well
  // under 4 MiB, so only the count can be what refuses this file.
  for (std::size_t i = 0; i <= 262'144; ++i) settings += "k:\n";
  struct Case {
    std::string name;
    std::string file;
    std::string refusal;  // after the file's path; "" when the file reads
  };
  // Each file tests one thing. The 4 MiB case is 4,194,305 bytes, one over the bound, in a single
  // line, so the count of settings plays no part in it.
  const std::vector<Case> cases = {
      {"not utf-8", "lastServer:caf\xe9.example\nrenderDistance:8\n", ""},
      {"larger than 4 MiB", std::string((4u << 20) + 1, 'x'),
       " is larger than 4 MiB, more than any game writes; the launcher leaves it alone."},
      {"too many settings", settings,
       " holds more than 262144 settings, more than any game writes; the launcher leaves it alone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    register_diagnostics_commands(rig.table);
    register_instance_commands(rig.table);
    const fs::path options = rig.fx.inst / "options.txt";
    test::write_file(options, c.file);
    // The source for copy_settings. Its 16 differs from the 8 in the first case, so a copied value
    // can be told from the old one.
    test::write_file(rig.fx.data / "other" / "options.txt", "renderDistance:16\n");
    const std::string refusal = c.refusal.empty() ? "" : options.string() + c.refusal;
    auto error_of = [](const test::CommandAnswer& a) { return a.ok ? std::string() : json::parse(a.json).get<std::string>(); };

    ASSERT_EQ(rig.launch(), "");
    ASSERT_TRUE(rig.wait_for_exit());
    const std::string log = test::read_file(rig.fx.inst / "logs" / "tarnwick-launch.log");
    if (refusal.empty()) {
      // The unreadable byte is kept and the window mode is added at the end. Comparing inside
      // EXPECT_TRUE keeps a failure from printing the file, which is over 4 MiB in one case.
      EXPECT_TRUE(test::read_file(options) == c.file + "fullscreen:false\n");
      EXPECT_EQ(log.find("[Tarnwick"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(test::read_file(options) == c.file);
      // The warning must be the first line of the log, ahead of anything the game prints.
      EXPECT_EQ(log.substr(0, log.find('\n')),
                "[Tarnwick started the game without setting its window mode: " + refusal + "]");
    }

    const auto view = rig.call("get_instance");
    ASSERT_TRUE(view.ok) << view.json;
    EXPECT_TRUE(json::parse(view.json)["graphics_preset"].is_null());

    const auto preset = rig.call("apply_preset", R"({"id":"inst","preset":"lowend"})");
    const json seen = json::parse(rig.call("get_instance").json)["graphics_preset"];
    // The view recognises the preset from the file just written. With a refused file there is
    // nothing to recognise, so it stays null.
    EXPECT_EQ(seen, refusal.empty() ? json("lowend") : json(nullptr));
    const auto copy = rig.call("copy_settings", json({{"id", "inst"},
                                                      {"path", (rig.fx.data / "other" / "options.txt").string()},
                                                      {"keys", {"renderDistance"}}})
                                                    .dump());
    EXPECT_EQ(error_of(preset), refusal);
    EXPECT_EQ(error_of(copy), refusal);
    const std::string after = test::read_file(options);
    if (refusal.empty()) {
      // The copy ran after the preset, so its 16 stands. Only the start of the file is compared,
      // because settings added by the preset may follow.
      EXPECT_EQ(after.rfind("lastServer:caf\xe9.example\nrenderDistance:16\nfullscreen:false\n", 0), 0u) << after;
    } else {
      // A refused change must leave the file byte for byte as it was.
      EXPECT_TRUE(after == c.file);
    }
  }
}

TEST(LaunchRun, AFailedLaunchLeavesNoEntryBehind) {
  RunRig rig;
  rig.meta([](instance::InstanceMeta& m) { m.window_mode = "borderless"; m.tarnwick_client = false; });
  auto r = rig.call("launch_instance");
  EXPECT_EQ(r.json, "\"Borderless fullscreen on Minecraft 1.21 comes from Tarnwick Client. Turn the client on, or "
                    "pick Fullscreen.\"");
  EXPECT_TRUE(rig.clean_tables());
  // The refusal comes before "starting" is sent, so the page has no state to take back.
  EXPECT_TRUE(rig.sink.named("game-state").empty());
  // options.txt was written before the refusal.
  EXPECT_EQ(test::read_file(rig.fx.inst / "options.txt"), "fullscreen:true\n");
}

TEST(LaunchRun, TheClientSwitchesFollowModeVersionClientAndStart) {
  struct Case {
    const char* name;
    std::string mode;
    std::string minecraft;
    bool client;
    bool bench;
    bool instant;
    std::string error;  // "" for a start
    std::vector<std::string> switches;
    std::string options_txt;
  };
  // A warm game is told the launcher's process id, and here the launcher is this test process.
  const std::string pid = std::to_string(::getpid());
  auto add = [](const fs::path& jar) { return "-Dfabric.addMods=" + jar.string(); };
  // `@121` and `@26` stand for the switch that adds that jar, whose path is known only once a rig
  // exists. On 1.21 the borderless mode needs the client and its own switch, while on 26.1 the
  // game's options alone do it. A warm start and the FPS test write `fullscreen:false` whatever
  // the mode. An empty options_txt means the file is not checked.
  const std::vector<Case> cases = {
      {"borderless 1.21 with client", "borderless", "1.21.4", true, false, false, "",
       {"-Dtarnwick.borderless=true", "@121", "-Dtarnwick.fpsBoost=false", "-Dtarnwick.theme=light"},
       "fullscreen:true\n"},
      {"borderless 1.21 without client", "borderless", "1.21.4", false, false, false,
       "Borderless fullscreen on Minecraft 1.21 comes from Tarnwick Client. Turn the client on, or pick Fullscreen.",
       {}, "fullscreen:true\n"},
      {"borderless 26.1 with client", "borderless", "26.1", true, false, false, "",
       {"@26", "-Dtarnwick.fpsBoost=false", "-Dtarnwick.theme=light"},
       "fullscreen:true\nexclusiveFullscreen:false\n"},
      {"borderless 26.1 without client", "borderless", "26.1", false, false, false, "", {},
       "fullscreen:true\nexclusiveFullscreen:false\n"},
      {"warm start of a borderless 1.21", "borderless", "1.21.4", true, false, true, "",
       {"-Dtarnwick.instant=true", "-Dtarnwick.instant.parent=" + pid, "-Dtarnwick.borderless=true", "@121",
        "-Dtarnwick.fpsBoost=false", "-Dtarnwick.theme=light"},
       "fullscreen:false\n"},
      {"fps test of a fullscreen 1.21", "fullscreen", "1.21.4", true, true, false, "",
       {"@121", "-Dtarnwick.fpsBoost=false", "-Dtarnwick.theme=light", "-Dtarnwick.fpsbench=true"},
       "fullscreen:false\n"},
      {"client on, no jar for the version", "windowed", "1.20.1", true, false, false, "", {}, "fullscreen:false\n"},
      {"fps test without a jar", "windowed", "1.20.1", true, true, false,
       "The FPS test runs inside Tarnwick Client. Turn it on in Options first.", {}, ""},
      {"warm start without the client", "windowed", "1.21.4", false, false, true,
       "Veduvoz Eviv needs Tarnwick Client in the instance.", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.meta([&](instance::InstanceMeta& m) {
      m.window_mode = c.mode;
      m.minecraft = c.minecraft;
      m.tarnwick_client = c.client;
    });
    if (c.instant) {
      // A leftover from an earlier warm start. Found by the new game it would count as the order
      // to show itself, so the launch has to remove it first, as checked below.
      test::write_file(rig.fx.inst / ".tarnwick-instant", "show");
      rig.script("waitfile go\nexit 0\n");
    }
    EXPECT_EQ(rig.launch(c.bench, c.instant), c.error);
    if (!c.options_txt.empty()) {
      EXPECT_EQ(test::read_file(rig.fx.inst / "options.txt"), c.options_txt);
    }
    // A warm start or FPS test changes options.txt for that run only; the user's choice in the
    // record stays.
    EXPECT_EQ(instance::read_instance_meta(rig.fx.inst).window_mode, c.mode);
    if (!c.error.empty()) {
      EXPECT_TRUE(rig.clean_tables());
      continue;
    }
    std::vector<std::string> want;
    // Puts the real jar paths in place of the two markers. The comparison that follows is exact,
    // so the order of the switches counts as well.
    for (const auto& s : c.switches) want.push_back(s == "@121" ? add(rig.jar_121) : s == "@26" ? add(rig.jar_26) : s);
    EXPECT_EQ(rig.switches(), want);
    if (c.instant) {
      EXPECT_FALSE(fs::exists(rig.fx.inst / ".tarnwick-instant"));
      // A warm start is silent: the page hears nothing, and the game is kept as the warm game and
      // not among the running ones.
      EXPECT_TRUE(rig.sink.events().empty());
      EXPECT_TRUE(rig.app->games.running_games.with([](auto& g) { return g.empty(); }));
      auto warm = rig.app->games.warm_game.copy();
      ASSERT_TRUE(warm);
      EXPECT_EQ(warm->instance_id, "inst");
      // Zero means the game has not been shown yet.
      EXPECT_EQ(warm->shown_at_ms->load(), 0u);
      EXPECT_TRUE(runs_below_normal(warm->child->pid(), rig.game_record()["nice"].get<int>()));
      // The script waits for a file nobody writes, so this game has to be killed. The test then
      // gives up its own hold on the warm game and waits for the watcher to clear the table.
      warm->child->kill();
      warm.reset();
      for (int i = 0; i < 500 && !rig.clean_tables(); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(rig.clean_tables());
    } else {
      ASSERT_TRUE(rig.wait_for_exit());
    }
  }
}

TEST(LaunchRun, ThemeComesFromTheSettingOrTheDesktop) {
  struct Case {
    std::string setting;
    bool light;  // the desktop's answer; false also when the probe failed
    std::string want;
    bool asks;
  };
  // A known theme settles the matter without asking the desktop. "system", an empty setting and an
  // unknown word all ask, and "Dark" counts as unknown because letter case matters: with a light
  // desktop it gives "light".
  for (const auto& c : std::vector<Case>{{"oled", true, "oled", false},
                                         {"light", false, "light", false},
                                         {"dark", true, "dark", false},
                                         {"system", false, "dark", true},
                                         {"system", true, "light", true},
                                         {"", true, "light", true},
                                         {"", false, "dark", true},
                                         {"Dark", false, "dark", true},
                                         {"Dark", true, "light", true}}) {
    SCOPED_TRACE(c.setting);
    int asked = 0;
    EXPECT_EQ(launch::client_theme(c.setting,
                           [&] {
                             ++asked;
                             return c.light;
                           }),
              c.want);
    // The desktop is asked at most once, and not at all when the setting decides.
    EXPECT_EQ(asked, c.asks ? 1 : 0);
  }
  files::Settings s;
  s.theme = "oled";
  RunRig rig(s);
  EXPECT_EQ(rig.launch(), "");
  EXPECT_TRUE(contains(rig.switches(), "-Dtarnwick.theme=oled"));
  EXPECT_EQ(rig.probes.load(), 0);
  ASSERT_TRUE(rig.wait_for_exit());

  // Left to the system, a desktop that cannot tell gives the dark theme.
  RunRig unknown;
  unknown.light = false;
  EXPECT_EQ(unknown.launch(), "");
  EXPECT_TRUE(contains(unknown.switches(), "-Dtarnwick.theme=dark"));
  EXPECT_EQ(unknown.probes.load(), 1);
  ASSERT_TRUE(unknown.wait_for_exit());
}

TEST(LaunchRun, ActiveCapeWithAndWithoutFrameTime) {
  for (bool animated : {true, false}) {
    SCOPED_TRACE(animated);
    RunRig rig;
    // Without `frame_ms` the record describes a still cape, and the launch must then leave the
    // frame-time switch out.
    const std::string frame = animated ? R"(,"frame_ms":120)" : "";
    test::write_file(rig.fx.data / "skins" / "library.json",
                     R"({"capes":[{"id":"c0ffee","name":"C","added_ms":1)" + frame + R"(}],"active_cape":"c0ffee"})");
    test::write_file(rig.fx.data / "skins" / "cape-c0ffee.png", "png");
    EXPECT_EQ(rig.launch(), "");
    auto sw = rig.switches();
    const std::string cape = "-Dtarnwick.cape=" + (rig.fx.data / "skins" / "cape-c0ffee.png").string();
    // The position is found first because the neighbours matter too: the FPS boost switch comes
    // before the cape, and after it comes either the frame time or, for a still cape, the theme.
    auto at = std::find(sw.begin(), sw.end(), cape);
    ASSERT_NE(at, sw.end());
    EXPECT_EQ(*(at - 1), "-Dtarnwick.fpsBoost=false");
    if (animated) {
      EXPECT_EQ(*(at + 1), "-Dtarnwick.cape.frameMs=120");
    } else {
      EXPECT_EQ((at + 1)->rfind("-Dtarnwick.theme=", 0), 0u);
    }
    ASSERT_TRUE(rig.wait_for_exit());
  }
}

TEST(LaunchRun, ChangedFilesAreRepairedOnceThroughTheInstaller) {
  for (bool mends : {true, false}) {
    SCOPED_TRACE(mends);
    RunRig rig;
    const fs::path jar = rig.fx.data / "libraries" / "a.jar";
    // The bytes and the write time are both saved before the file goes, so the repair below can
    // restore it exactly. A file with the right bytes but a new time would still differ from the
    // one the fixture made.
    const auto kept = test::read_file(jar);
    const auto mtime = fs::last_write_time(jar);
    fs::remove(jar);
    if (mends) {
      rig.mend = [&] {
        test::write_file(jar, kept);
        fs::last_write_time(jar, mtime);
      };
    }
    auto r = rig.call("launch_instance");
    // One repair in both cases: when it does not help, the launch gives up and does not start
    // another.
    EXPECT_EQ(rig.repairs.load(), 1);
    if (mends) {
      EXPECT_TRUE(r.ok) << r.json;
      ASSERT_TRUE(rig.wait_for_exit());
      // The same events as for an ordinary start; the page sees no sign of the repair.
      EXPECT_EQ(rig.event_order(),
                (std::vector<std::string>{"starting", "checked", "spawned", "running", "exited"}));
    } else {
      EXPECT_FALSE(r.ok);
      const std::string text = json::parse(r.json);
      EXPECT_EQ(text.rfind("missing " + jar.string() + "; run install again", 0), 0u) << text;
      EXPECT_EQ(rig.event_order(), (std::vector<std::string>{"starting", "exited"}));
      // The "exited" event carries the same text as the command's reply, so a page that listens
      // only to events can show the reason too.
      EXPECT_EQ(json::parse(rig.sink.named("game-state").back().payload)["error"], text);
      EXPECT_TRUE(rig.clean_tables());
    }
  }
}

TEST(LaunchRun, JavaThatCannotRunEndsWithExitedAndTheSameReply) {
  RunRig rig;
  // The file exists but mode 0644 lets nobody execute it, so the failure comes at the start of the
  // process, after "starting" was sent.
  const fs::path java = rig.fx.data / "not-java";
  test::write_file(java, "#!/bin/sh\n");
  ::chmod(java.c_str(), 0644);
  rig.meta([&](instance::InstanceMeta& m) { m.java_override = java; m.fast_java = true; });
  auto r = rig.call("launch_instance");
  EXPECT_FALSE(r.ok);
  const std::string text = json::parse(r.json);
  EXPECT_EQ(text.rfind("start " + java.string() + ": ", 0), 0u) << text;
  EXPECT_EQ(rig.event_order(), (std::vector<std::string>{"starting", "exited"}));
  EXPECT_EQ(json::parse(rig.sink.named("game-state").back().payload)["error"], text);
  EXPECT_TRUE(rig.clean_tables());
  // A Java that cannot run is not a damaged install, so the installer is not called.
  EXPECT_EQ(rig.repairs.load(), 0);
}

// A repair is decided by the failure's kind: a start that fails with the
// repair's words in its text (here in the path of the Java) is no reason to
// reinstall.
TEST(LaunchRun, TheRepairWordsInAnotherFailureDoNotRepair) {
  RunRig rig;
  const fs::path java = rig.fx.data / "run install again" / "java";
  rig.meta([&](instance::InstanceMeta& m) { m.java_override = java; m.fast_java = true; });
  auto r = rig.call("launch_instance");
  EXPECT_FALSE(r.ok);
  const std::string text = json::parse(r.json);
  EXPECT_EQ(text.rfind("start " + java.string() + ": ", 0), 0u) << text;
  EXPECT_EQ(rig.repairs.load(), 0);
  EXPECT_TRUE(rig.clean_tables());
}

// A link that cannot be opened costs one warning line, not the launch.
TEST(LaunchRun, WithoutALinkTheGameStartsWithNone) {
  RunRig rig({}, nullptr, [](std::string) -> std::optional<ClientPipe> {
    throw Error("socket path too long");
  });
  // Captures just the launch, and the comparison below is with the whole output, so any second
  // warning would fail the test.
  testing::internal::CaptureStderr();
  const std::string got = rig.launch();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "");
  EXPECT_EQ(err, "launcher link not available: socket path too long\n");
  const json env = rig.game_record()["env"];
  // Both variables are missing together: the game gets neither an address nor a secret when there
  // is no link.
  EXPECT_FALSE(env.contains("TARNWICK_IPC_PIPE"));
  EXPECT_FALSE(env.contains("TARNWICK_IPC_SECRET"));
  ASSERT_TRUE(rig.wait_for_exit());
}

// The store is the user's config folder, which the rig points into its data.
TEST(LaunchRun, AJavaMarkedFastRunsWithPrimeOffload) {
  RunRig rig;
  // Removes the variable from the test's own environment, which the game would otherwise inherit;
  // a value set on the machine would spoil the first check.
  test::ScopedEnv no_prime{"DRI_PRIME", std::nullopt};
  EXPECT_EQ(rig.launch(), "");
  EXPECT_FALSE(rig.game_record()["env"].contains("DRI_PRIME"));
  ASSERT_TRUE(rig.wait_for_exit());

  // Otherwise game_record would find the first run's record and return it at once.
  fs::remove(rig.fx.data / "record.json");
  const auto state = gpu::apply_gpu_preference(gpu::user_preference_file(), rig.fx.data / "runtimes", true);
  ASSERT_TRUE(state.fast);
  EXPECT_EQ(rig.launch(), "");
  EXPECT_EQ(rig.game_record()["env"]["DRI_PRIME"], "1");
  ASSERT_TRUE(rig.wait_for_exit());
}

// The game, started by the real launch with the client on, reaches the
// launcher over the link in its environment; when it has gone, so has the
// link.
TEST(LaunchRun, TheGameTalksToTheLauncherOverItsOwnLink) {
  // With no runtime folder set, the socket goes to the launcher's `cache` folder, where the check
  // below looks for it.
  test::ScopedEnv no_runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  RunRig rig;
  // One request per line. The uuid is in upper case and must still find the account; "Dark" is not
  // a theme because the names are matched with their letter case.
  const std::string requests = R"({"cmd":"switch","uuid":"0123456789ABCDEF0123456789ABCDEF"})" "\n"
                               R"({"cmd":"set_theme","theme":"oled"})" "\n"
                               R"({"cmd":"set_theme","theme":"Dark"})" "\n";
  rig.script("ipc replies.jsonl " + test::to_hex(requests) + "\nexit 0\n");
  EXPECT_EQ(rig.launch(), "");
  ASSERT_TRUE(rig.wait_for_exit());

  const json env = rig.game_record()["env"];
  const std::string socket = env.value("TARNWICK_IPC_PIPE", "");
  EXPECT_EQ(fs::path(socket).parent_path(), rig.fx.data / "cache");
  EXPECT_EQ(env.value("TARNWICK_IPC_SECRET", "").size(), 64u);
  // One reply per request and in the same order. A refused request gets its own error line and
  // does not end the conversation, and an answer without a result still carries `data` as null.
  EXPECT_EQ(test::read_file(rig.fx.inst / "replies.jsonl"),
            std::string(R"({"data":{"name":"Steve","token":"mc-live","uuid":")") + kUuid + R"("},"ok":true})" "\n"
            R"({"data":null,"ok":true})" "\n"
            R"({"error":"Unknown theme.","ok":false})" "\n");
  EXPECT_EQ(rig.sink.named("accounts-changed").size(), 1u);
  const auto themes = rig.sink.named("theme-changed");
  // The refused theme sends no event and is not saved; only "oled" gets through.
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_EQ(themes[0].payload, "\"oled\"");
  EXPECT_EQ(files::load_settings(rig.fx.data.path()).theme, "oled");
  EXPECT_TRUE(rig.clean_tables());
  // The watcher lets go of its copy of the link on its last step.
  for (int i = 0; i < 200 && fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(socket));
}

TEST(LaunchRun, ExpiringTokenIsRenewedAndNobodySignedInPlaysOffline) {
  RunRig rig;
  // The renewal also reads the profile, so the fake must name the same uuid and player as the
  // stored account.
  rig.fake.profile(std::string(R"({"id":")") + kUuid + R"(","name":"Steve","skins":[]})");
  // With one second left the token would still be valid at this moment, but it is too close to its
  // end to start a game with.
  rig.sign_in(system_clock().unix_ms() + 1000);
  EXPECT_EQ(rig.launch(), "");
  auto args = rig.game_record()["args"].get<std::vector<std::string>>();
  auto token = std::find(args.begin(), args.end(), "--accessToken");
  ASSERT_NE(token, args.end());
  EXPECT_EQ(*(token + 1), "mc-token");  // from the renewal
  ASSERT_TRUE(rig.wait_for_exit());

  RunRig offline;
  // An empty store stands for nobody signed in. The launch goes on as "Player" instead of
  // refusing.
  offline.app->account_store.set(nullptr);
  EXPECT_EQ(offline.launch(), "");
  args = offline.game_record()["args"].get<std::vector<std::string>>();
  EXPECT_TRUE(contains(args, "Player"));
  ASSERT_TRUE(offline.wait_for_exit());
  // An offline uuid is computed from the name alone, so the same name gives the same one on every
  // machine. The 3 that begins the third group marks it as a name-based UUID of version 3.
  EXPECT_EQ(launch::offline_account("Notch").uuid, "b50ad385829d3141a2167e7d7539ba7f");
}

TEST(LaunchRun, PlayIntoPassesQuickPlayArguments) {
  struct Case {
    std::optional<std::string> server;
    std::optional<std::string> world;
    std::vector<std::string> want;  // empty: refused
  };
  // The instance's worlds, and level.dat files a name that leaves `saves`
  // (or is cut short by a NUL) would find.
  test::TempDir inst;
  // Spaces at the ends are part of this folder's name. Trimming the world as the server is trimmed
  // would look for another folder and refuse.
  test::write_file(inst / "saves" / " My World " / "level.dat", "nbt");
  test::write_file(inst / "saves" / "World" / "level.dat", "nbt");
  test::write_file(inst / "saves" / "level.dat", "nbt");
  test::write_file(inst / "level.dat", "nbt");
  test::write_file(inst / "tarnwick.json", "{}");
  test::write_file(inst / "saves" / "a" / "b" / "level.dat", "nbt");
  fs::create_directories(inst / "saves" / "No Level");
  // A server is trimmed and wins over a world; a blank one counts as not given. A world must be a
  // folder directly in `saves` with a level.dat, named exactly. The explicit length 12 keeps the
  // NUL and what follows it: without it the string would end at "World" and be accepted.
  const std::vector<Case> cases = {
      {" mc.example.net:25565 ", "World", {"--quickPlayMultiplayer", "mc.example.net:25565"}},
      {"   ", " My World ", {"--quickPlaySingleplayer", " My World "}},
      {std::nullopt, "World", {"--quickPlaySingleplayer", "World"}},
      {std::nullopt, "a/b", {}},
      {std::nullopt, "a\\b", {}},
      {std::nullopt, "..", {}},
      {std::nullopt, ".", {}},
      {std::nullopt, "tarnwick.json", {}},
      {std::nullopt, std::string("World\0/../..", 12), {}},
      {std::nullopt, "World\n", {}},
      {std::nullopt, "No Level", {}},
      {std::nullopt, "Missing", {}},
      {std::nullopt, std::nullopt, {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    if (c.want.empty()) {
      EXPECT_EQ(test::error_of([&] { launch::quick_play_args(c.server, c.world, inst.path()); }),
                "Pick a server or a world.")
          << c.world.value_or("(none)");
    } else {
      EXPECT_EQ(launch::quick_play_args(c.server, c.world, inst.path()), c.want);
    }
  }
  RunRig rig;
  auto r = rig.call("play_into", R"({"id":"inst","server":" mc.example.net ","world":null})");
  EXPECT_TRUE(r.ok) << r.json;
  auto args = rig.game_record()["args"].get<std::vector<std::string>>();
  ASSERT_GE(args.size(), 2u);
  // The pair comes last on the command line, after all the arguments of an ordinary start.
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
            (std::vector<std::string>{"--quickPlayMultiplayer", "mc.example.net"}));
  EXPECT_EQ(rig.hooks->stops.load(), 1);  // a warm game never joins a server
  ASSERT_TRUE(rig.wait_for_exit());
  r = rig.call("play_into", R"({"id":"inst"})");
  EXPECT_EQ(r.json, "\"Pick a server or a world.\"");
  // A world is one of the instance's own: no game starts for any other name.
  test::write_file(rig.fx.inst / "level.dat", "nbt");
  // The last name turns into `..` followed by a NUL once the JSON is decoded. A path cut at the
  // NUL would find the level.dat written above, outside `saves`.
  for (const char* world : {R"("..")", R"("tarnwick.json")", R"("Missing")", R"("..\u0000")"}) {
    r = rig.call("play_into", fmt::format(R"({{"id":"inst","world":{}}})", world));
    EXPECT_EQ(r.json, "\"Pick a server or a world.\"") << world;
  }
  // The three states of the one game that started. The refused calls sent nothing.
  EXPECT_EQ(rig.sink.named("game-state").size(), 3u);

  RunRig into_world;
  test::write_file(into_world.fx.inst / "saves" / "My World" / "level.dat", "nbt");
  r = into_world.call("play_into", R"({"id":"inst","server":null,"world":"My World"})");
  EXPECT_TRUE(r.ok) << r.json;
  args = into_world.game_record()["args"].get<std::vector<std::string>>();
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
            (std::vector<std::string>{"--quickPlaySingleplayer", "My World"}));
  ASSERT_TRUE(into_world.wait_for_exit());
}

// Makes a stored verdict in which only the confidence and the blamed file vary, the two things
// disable_mod_and_retry goes by.
instance::Diagnosis crash(std::string confidence, std::optional<std::string> file) {
  instance::Diagnosis d;
  d.headline = "A mod crashed the game";
  d.confidence = std::move(confidence);
  d.mod_file = std::move(file);
  return d;
}

TEST(LaunchRun, DisableModAndRetrySwitchesTheBlamedModOffAndPlays) {
  RunRig rig;
  test::write_file(rig.fx.inst / "mods" / "bad.jar", "bad");
  rig.meta([](instance::InstanceMeta& m) { m.last_crash = crash("high", "bad.jar"); });
  auto r = rig.call("disable_mod_and_retry", R"({"id":"inst","file":"bad.jar"})");
  EXPECT_TRUE(r.ok) << r.json;
  // A mod is switched off by renaming it with `.disabled` at the end, so nothing is lost and it
  // can be switched on again.
  EXPECT_TRUE(fs::exists(rig.fx.inst / "mods" / "bad.jar.disabled"));
  EXPECT_FALSE(fs::exists(rig.fx.inst / "mods" / "bad.jar"));
  // The verdict goes with the mod it blamed, so the page does not offer the same fix again.
  EXPECT_FALSE(instance::read_instance_meta(rig.fx.inst).last_crash);
  EXPECT_EQ(rig.event_order().front(), "starting");
  ASSERT_TRUE(rig.wait_for_exit());
}

// The launcher's own readings diagnose the exit: the crash report the game
// wrote names a mod, the verdict reaches the page and the record, and the
// switch-off it offers works.
TEST(LaunchRun, ACrashReportOfTheRunBecomesTheVerdict) {
  RunRig rig;
  // The mod's id, its display name and its file name are all different, so the checks below can
  // tell which of them ended up where.
  test::JarBuilder("examplemod", "1.0").name("Example Mod").write(rig.fx.inst / "mods" / "ExampleMod-1.0.jar");
  fs::create_directories(rig.fx.inst / "crash-reports");
  const std::string report =
      "---- Minecraft Crash Report ----\nDescription: Initializing game\n\n"
      "java.lang.RuntimeException: Mixin transformation of net.minecraft.class_310 failed\n"
      "Critical injection failure: Mixin [examplemod.mixins.json:TitleMixin from mod examplemod] failed\n";
  rig.script("write crash-reports/crash-client.txt " + test::to_hex(report) + "\nexit 1\n");
  auto r = rig.call("launch_instance");
  ASSERT_TRUE(r.ok) << r.json;
  ASSERT_TRUE(rig.wait_for_exit());

  const json exited = json::parse(rig.sink.named("game-state").back().payload);
  ASSERT_EQ(exited["state"], "exited");
  EXPECT_EQ(exited["code"], 1);
  const auto last_crash = instance::read_instance_meta(rig.fx.inst).last_crash;
  ASSERT_TRUE(last_crash);
  // The page and the record must hold the same verdict, so the whole object is compared and not
  // single fields.
  EXPECT_EQ(exited["crash"], json::parse(record::write_json(*last_crash)));
  EXPECT_EQ(exited["error"], last_crash->headline);
  EXPECT_EQ(last_crash->cause, "mixin");
  // The report names only the id `examplemod`. The display name in this headline and the file name
  // below come from matching that id with the jar in `mods`.
  EXPECT_EQ(last_crash->headline, "Example Mod failed to change Minecraft's code");
  EXPECT_EQ(last_crash->mod_file, "ExampleMod-1.0.jar");
  EXPECT_EQ(last_crash->source, (rig.fx.inst / "crash-reports" / "crash-client.txt").string());
  EXPECT_GT(last_crash->at_ms, 0u);

  // The next game must not write the crash report again, or the retry would end in the same
  // verdict.
  rig.script("exit 0\n");
  r = rig.call("disable_mod_and_retry", R"({"id":"inst","file":"ExampleMod-1.0.jar"})");
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_TRUE(fs::exists(rig.fx.inst / "mods" / "ExampleMod-1.0.jar.disabled"));
  // Three states from the crashed run and three from the retry.
  EXPECT_TRUE(rig.sink.wait_for("game-state", 6, 10s));
}

// Lines written in turn to standard output and standard error keep that
// order in the lines the page gets, the stored launch log and game_log.
TEST(LaunchRun, TheLogKeepsTheOrderAcrossOutputAndError) {
  RunRig rig;
  struct Line {
    bool error;
    std::string text;
  };
  std::vector<Line> lines = {{false, "[main/INFO]: one"},
                             {false, "[main/INFO]: two"},
                             {false, "[main/INFO]: three"},
                             {true, "java.lang.IllegalStateException: broken"},
                             {false, "[main/INFO]: four"},
                             {true, "\tat a.B.c(B.java:1)"}};
  // Many turns, so no way of reading the two streams apart can come out in
  // this order by chance.
  for (int i = 0; i < 200; ++i) lines.push_back({i % 2 == 1, "turn " + std::to_string(i)});
  std::string script, logged;
  std::vector<std::string> texts;
  // The script and both expected results come from the same list, so they cannot drift apart. Text
  // goes to the script in hex, which carries the tab and the line break through unharmed.
  for (const Line& line : lines) {
    script += (line.error ? "err " : "out ") + test::to_hex(line.text + "\n") + "\n";
    logged += line.text + "\n";
    texts.push_back(line.text);
  }
  rig.script(script + "exit 1\n");
  auto r = rig.call("launch_instance");
  ASSERT_TRUE(r.ok) << r.json;
  ASSERT_TRUE(rig.wait_for_exit());

  std::vector<std::string> sent;
  // One event may hold several lines, and how they are grouped depends on timing, so the lines are
  // joined into one list before comparing.
  for (const auto& e : rig.sink.named("game-log")) {
    const json payload = json::parse(e.payload);
    for (const auto& text : payload.at("lines")) sent.push_back(text);
  }
  EXPECT_EQ(sent, texts);
  // Compared in full: the launcher adds no line of its own to the log here, and the tab at the
  // start of the stack line is kept.
  EXPECT_EQ(test::read_file(rig.fx.inst / "logs" / "tarnwick-launch.log"), logged);
  r = rig.call("game_log");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(json::parse(r.json), json(texts));
}

TEST(LaunchRun, DisableModAndRetryRefusals) {
  struct Case {
    const char* name;
    std::optional<instance::Diagnosis> last_crash;
    std::string file;
    std::string want_prefix;
  };
  const std::string unclear = "This crash does not point clearly at that mod, so it was not disabled.";
  // Four cases fail the test of the verdict: none stored, confidence below high, no file named, or
  // a name that differs in letter case. In the last case the verdict does fit, so the call gets as
  // far as the rename and fails there.
  const std::vector<Case> cases = {
      {"no crash", std::nullopt, "bad.jar", unclear},
      {"medium confidence", crash("medium", "bad.jar"), "bad.jar", unclear},
      {"no file named", crash("high", std::nullopt), "bad.jar", unclear},
      {"other letter case", crash("high", "Bad.jar"), "bad.jar", unclear},
      {"file gone", crash("high", "gone.jar"), "gone.jar", "rename gone.jar: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    test::write_file(rig.fx.inst / "mods" / "bad.jar", "bad");
    rig.meta([&](instance::InstanceMeta& m) { m.last_crash = c.last_crash; });
    auto r = rig.call("disable_mod_and_retry", R"({"id":"inst","file":")" + c.file + R"("})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(std::string(json::parse(r.json)).rfind(c.want_prefix, 0), 0u) << r.json;
    EXPECT_TRUE(fs::exists(rig.fx.inst / "mods" / "bad.jar"));
    // A refused call keeps the stored verdict, so the page can go on showing it.
    EXPECT_EQ(instance::read_instance_meta(rig.fx.inst).last_crash, c.last_crash);
    EXPECT_TRUE(rig.sink.named("game-state").empty());
  }

  RunRig running;
  running.script("waitfile go\nexit 0\n");
  ASSERT_TRUE(running.call("launch_instance").ok);
  // This instance has no stored crash either, yet the reply speaks of the running game: that check
  // comes before the one on the verdict.
  auto r = running.call("disable_mod_and_retry", R"({"id":"inst","file":"bad.jar"})");
  EXPECT_EQ(r.json, "\"Close the game before changing mods.\"");
  test::write_file(running.fx.inst / "go", "");
  ASSERT_TRUE(running.wait_for_exit());
}

}  // namespace
}  // namespace tw::app

namespace tw::app {
namespace {

// The state of instance `id` as the page last heard it.
std::string last_state(const test::RecordingSink& sink, const std::string& id) {
  // Stays empty when the page has heard nothing about this instance. Later events overwrite
  // earlier ones, so the last state sent is what remains.
  std::string out;
  for (const auto& e : sink.named("game-state")) {
    auto p = json::parse(e.payload);
    if (p["id"] == id) out = p["state"];
  }
  return out;
}

// Two instances played side by side through the page's commands: the busy
// rule refuses to delete either while it starts and while it runs, the
// other's game is never touched, and once both are stopped the tables are
// empty and delete works again.
TEST(LaunchRun, TwoGamesOfTwoInstancesSideBySide) {
  RunRig rig;
  test::TempDir home;
  // Deleted instances go to the trash, which this puts in a temporary folder and not in the user's
  // own.
  test::ScopedEnv trash_home{"XDG_DATA_HOME", (home / "data").string()};
  register_instance_commands(rig.table);
  // Both games would run for 60 s, longer than the test should take, so an exit can only come from
  // the stop command.
  rig.script("sleep 60000\n");
  const std::vector<std::string> ids = {"inst", "other"};
  const fs::path other = rig.fx.data / "instances" / "other";
  fs::create_directories(other / "logs");
  test::write_file(other / "mods" / "fabric-api-0.100.jar", "api");  // no catalogue needed
  instance::write_instance_spec(other, rig.fx.spec);
  // The second instance is a copy of the first under its own id and name, so the two differ in
  // nothing that could explain a different result.
  auto meta = instance::read_instance_meta(rig.fx.inst);
  meta.id = "other";
  meta.name = "Other";
  instance::write_instance_meta(other, meta);

  // Each launch holds in its preparation until the test lets it go on.
  auto released = std::make_shared<std::map<std::string, std::atomic<bool>>>();
  // Both entries are made before any launch starts. From then on the map itself does not change
  // and the threads touch only the atomics, which need no lock.
  for (const auto& id : ids) (*released)[id] = false;
  rig.sync_mods = [released, &rig](fs::path dir, instance::InstanceMeta& m,
                                   std::optional<fs::path> jar) -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const std::string id = dir.filename().string();
    for (int i = 0; i < 4000 && !released->at(id).load(); ++i) {
      timer.expires_after(5ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    auto syncing = rig.own_sync(std::move(dir), m, std::move(jar));
    co_return co_await std::move(syncing);
  };
  // Tries a real delete and returns the refusal. If nothing refuses, the instance is gone, so
  // calling this on an idle instance belongs at the very end.
  auto refusal = [&](const std::string& id) {
    auto r = rig.call("delete_instance", json{{"id", id}}.dump());
    return r.ok ? std::string("deleted") : json::parse(r.json).get<std::string>();
  };

  std::vector<std::future<test::CommandAnswer>> plays;
  for (const auto& id : ids) {
    plays.push_back(std::async(std::launch::async, [&rig, id] { return rig.call("launch_instance", json{{"id", id}}.dump()); }));
    // The launch runs on its own thread, so the test waits until the id is taken before it checks
    // the refusal. The launch is still held in its preparation at that point.
    for (int i = 0; i < 500 && !rig.app->games.busy(id); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(rig.app->games.launching_ids.with([&](auto& s) { return s.contains(id); })) << id;
    EXPECT_EQ(refusal(id), "Close the game first.") << "starting " << id;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    (*released)[ids[i]] = true;
    auto r = plays[i].get();
    EXPECT_TRUE(r.ok) << ids[i] << ": " << r.json;
  }
  for (const auto& id : ids) {
    EXPECT_EQ(last_state(rig.sink, id), "running") << id;
    // Checked only after both have replied, so at this point two games are running together.
    EXPECT_TRUE(rig.app->games.running(id)) << id;
    EXPECT_EQ(refusal(id), "Close the game first.") << "running " << id;
  }
  EXPECT_TRUE(rig.app->games.launching_ids.copy().empty());

  // Stopping one leaves the other running.
  EXPECT_TRUE(rig.call("stop_instance", R"({"id":"inst"})").ok);
  // The watcher leaves the table before it sends "exited": wait for both.
  for (int i = 0; i < 500 && (rig.app->games.running("inst") || last_state(rig.sink, "inst") != "exited"); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(last_state(rig.sink, "inst"), "exited");
  EXPECT_TRUE(rig.app->games.running("other"));
  EXPECT_EQ(refusal("other"), "Close the game first.");

  EXPECT_TRUE(rig.call("stop_instance", R"({"id":"other"})").ok);
  // Three states for each of the two instances.
  ASSERT_TRUE(rig.sink.wait_for("game-state", 6, 10s));
  for (int i = 0; i < 500 && !rig.clean_tables(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(rig.clean_tables());
  // A stop request is used up when its game ends. One left behind would be mistaken for a request
  // to stop the next game.
  EXPECT_TRUE(rig.app->games.stop_requests.copy().empty());
  EXPECT_EQ(last_state(rig.sink, "other"), "exited");
  // With nothing starting or running any more, the same call that was refused before now deletes
  // both.
  for (const auto& id : ids) EXPECT_EQ(refusal(id), "deleted") << id;
}

}  // namespace
}  // namespace tw::app
