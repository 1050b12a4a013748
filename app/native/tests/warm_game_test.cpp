/*
 * Checks how a game started hidden ahead of time is handed to the player, thrown away or never
 * started. Each test builds a WarmFixture: a real App over a temporary directory, a fake game
 * process and a clock moved by hand. A warm-up runs the fixture's launch body, which fills the
 * warm game slot and starts the real watcher thread; Play or a command then acts on that slot. The
 * handover and the watcher share one atomic cell, and whichever claims it first decides whether
 * the game counts as shown. Tests read the outcome from the slot, the running games, the recorded
 * events and the control file.
 */
#include "commands/launch/commands.hpp"
#include "launch/warm_game.hpp"
#include "commands/launch/wiring.hpp"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/setup.hpp"
#include "auth/store.hpp"
#include "base/error.hpp"
#include "fake_java/path.hpp"
#include "instance/listing.hpp"
#include "instance/meta.hpp"
#include "commands/instances/commands.hpp"
#include "launch/game_watch.hpp"
#include "launch/output.hpp"
#include "launch/step_list.hpp"
#include "launch/steps.hpp"
#include "launch/warm.hpp"
#include "platform/process.hpp"
#include "support/run_awaitable.hpp"
#include "support/run_to_end.hpp"
#include "test_services.hpp"
#include "commands/settings/commands.hpp"
#include "commands/settings/shell.hpp"
#include "support/clock.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Polls every 10 ms until the condition holds or the limit passes. The last call after the loop
// catches a condition that turned true during the final sleep, and means it is tested at least
// once even with a limit of zero.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// The manual clock, with a hook run on one chosen later reading: the test's
// way into the middle of a handover.
class SteppedClock final : public Clock {
 public:
  std::int64_t unix_ms() const override {
    // The hook is moved out under the lock but run after it is released, so a hook may read this
    // clock or arm another one without deadlocking. It runs before the time is returned, so the
    // caller is held at that reading until the hook is done.
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      if (countdown_ > 0 && --countdown_ == 0) hook = std::move(hook_);
    }
    if (hook) hook();
    return inner.unix_ms();
  }
  // Steady readings do not count towards the hook; only unix_ms() does.
  std::chrono::steady_clock::time_point steady_now() const override { return inner.steady_now(); }
  // Runs `hook` at the `n`th reading from now.
  void on_reading(int n, std::function<void()> hook) {
    // With n = 2 the first reading takes the countdown to 1 and the second to 0, which fires the
    // hook once. A countdown of 0 means nothing is armed.
    std::lock_guard lock(mu_);
    countdown_ = n;
    hook_ = std::move(hook);
  }

  // Reading or moving this clock directly bypasses the countdown, so tests and the launch body can
  // use it without shifting the reading at which a hook fires.
  test::ManualClock inner;

 private:
  // These are mutable because unix_ms() is const yet has to count down and give up the hook.
  mutable std::mutex mu_;
  mutable int countdown_ = 0;
  mutable std::function<void()> hook_;
};

// A launcher with the warm game's own hooks, a fake game for every launch
// and a clock the test moves.
struct WarmFixture {
  test::TempDir data{"tw-warm"};
  async::Runtime runtime{2, 1};
  test::RecordingSink sink;
  AppHandle handle{&sink, &runtime, [] { return fs::path("/nonexistent"); }};
  SteppedClock clock;
  std::unique_ptr<App> app;
  CommandTable table;

  // Guards the vectors below, which the launch body fills from the runtime's threads.
  std::mutex mu;
  std::vector<std::string> warm_starts;        // ids warmed by the launch body
  std::vector<std::string> player_launches;    // ids launched for the player
  std::vector<std::shared_ptr<launch::RunningGame>> games;
  std::vector<std::thread> watchers;
  // Makes the body throw on a warm start only; a player's launch returns before this is looked at.
  std::atomic<bool> warm_fails{false};

  explicit WarmFixture(bool instant_play = true) {
    files::Settings settings;
    settings.instant_play = instant_play;
    auto hooks = std::make_shared<WarmGameHooks>();
    app = std::make_unique<App>(data.path(), settings, std::vector<client::ClientJar>{}, nullptr, test::services_of(hooks));
    std::shared_ptr<launch::LaunchSteps> steps = launch::launch_steps(launch_services(*app, handle));
    // The warm step must be replaced before wire_launcher takes the steps over. It gives the
    // instant_warm command the fixture's fake body and clock, the same body that warm_up() and
    // play() pass in directly.
    steps->warm = launch::warm_game_step(body(), clock);
    wire_launcher(*app, handle, std::move(steps));
    register_settings_commands(table);
    register_instance_commands(table);
    register_launch_commands(table);
  }
  ~WarmFixture() {
    // Kill first, then join: the watchers follow games that would otherwise sleep on for a long
    // time, and a std::thread destroyed while still joinable terminates the program.
    for (auto& g : games) g->kill();
    for (auto& t : watchers) t.join();
  }

  // The warm start of the launch body in small: a hidden game at low
  // priority, recorded in the slot as the launch body records it and
  // followed by the real watcher.
  launch::LaunchBody body() {
    return [this](launch::Launcher l, std::string id, std::vector<std::string>, bool,
                  bool instant) -> asio::awaitable<void> {
      // A player's launch only leaves its id behind: no process, no running entry and no event.
      // Tests can therefore tell a fresh launch from a handover by player_launches alone.
      if (!instant) {
        std::lock_guard lock(mu);
        player_launches.push_back(id);
        co_return;
      }
      // Thrown before a process is spawned or the slot is touched, so a refused warm start leaves
      // nothing to clean up here.
      if (warm_fails) throw Error("Veduvoz Eviv needs Tarnwick Client in the instance.");
      const fs::path dir = data / "instances" / id;
      // The script has to exist before the spawn, since the fake game is told its path through the
      // environment.
      test::write_file(data / "script", "sleep 60000\n");
      platform::SpawnOptions opts;
      opts.program = TW_FAKE_JAVA;
      opts.env = {{"FAKE_JAVA_SCRIPT", (data / "script").string()}};
      opts.low_priority = true;
      auto spawned = platform::spawn_process(opts);
      auto child = std::make_shared<launch::RunningGame>(spawned.process);
      const auto meta = instance::read_instance_meta(dir);
      // Read from the inner clock so that it uses up no counted reading. The age at handover is
      // measured from this value.
      const auto started = static_cast<std::uint64_t>(clock.inner.unix_ms());
      auto warm = std::make_shared<launch::WarmGame>();
      warm->instance_id = id;
      // Taken from the launcher state and the instance record as they are now, so that a later
      // change to either can be noticed when Play is pressed.
      warm->fingerprint = launch::launch_fingerprint(l, id, meta);
      warm->child = child;
      warm->started_ms = started;
      // The pointer is copied, not the value: the slot's record and the watcher below must look at
      // the same atomic, or each could claim the game without the other knowing.
      auto cell = warm->shown_at_ms;
      l.games->warm_game.set(warm);
      launch::GameWatch w;
      w.instance_id = id;
      w.instance_dir = dir;
      w.child = child;
      w.pending_lines = std::make_shared<launch::PendingLines>();
      w.markers_path = launch::markers_path(dir);
      w.started_ms = started;
      w.spawned_ms = started;
      w.shown_at_ms = cell;
      std::lock_guard lock(mu);
      warm_starts.push_back(id);
      games.push_back(child);
      // A default stop token can never request a stop, so the watcher has to end through the death
      // of its game, which the destructor brings about.
      watchers.emplace_back(launch::watch_game, l, std::move(w), std::stop_token{});
    };
  }

  // Writes a record to disk only. A last_played of nullopt stands for an instance that was never
  // played, which a warm-up passes over.
  void add_instance(const std::string& id, std::optional<std::uint64_t> last_played, bool client = true,
                    std::string window_mode = "windowed") {
    auto meta = instance::new_instance_meta(id, id, "1.21.4", "0.16.9", "none", 4096, std::nullopt, clock.inner);
    meta.last_played_ms = last_played;
    meta.tarnwick_client = client;
    meta.window_mode = std::move(window_mode);
    fs::create_directories(data / "instances" / id);
    instance::write_instance_meta(data / "instances" / id, meta);
  }

  // One warm-up, run to its end.
  void warm_up() {
    test::run_awaitable(runtime, launch::instant_warm_task(launcher_of(*app), 0, body()));
  }

  // Returns a shared pointer, so a test that keeps it can still read the child and the shown time
  // after the slot has been emptied.
  std::shared_ptr<launch::WarmGame> warm() { return app->games.warm_game.copy(); }

  // Play pressed for `id`; "" or the error text.
  std::string play(const std::string& id) {
    return test::run_to_end(
        runtime, launch::start_launch(launcher_of(*app), id, std::vector<std::string>{}, false, body()), 10s);
  }

  std::string call(const std::string& name, const std::string& args = "{}") {
    // The promise is shared with the callback so that a reply arriving after the 10 s wait still
    // has somewhere to go. The "ok " or "error " prefix keeps the two outcomes apart in one
    // string.
    auto done = std::make_shared<std::promise<std::string>>();
    auto fut = done->get_future();
    dispatch_command(table, *app, handle, {name, args, [done](bool ok, std::string out) {
                                             done->set_value((ok ? "ok " : "error ") + out);
                                           }});
    return fut.wait_for(10s) == std::future_status::ready ? fut.get() : "no reply";
  }

  bool running(const std::string& id) {
    // Only the key counts, so an entry holding a null game is also taken as running.
    return app->games.running_games.with([&](auto& g) { return g.count(id) > 0; });
  }
  static bool ended(const std::shared_ptr<launch::RunningGame>& g) {
    return wait_until([&] { return g->poll().has_value(); });
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& e : sink.named("game-state")) out.push_back(json::parse(e.payload).at("state"));
    return out;
  }
  std::string control(const std::string& id) {
    // A missing file gives "(none)", which keeps it distinct from a file that exists but is empty.
    const fs::path p = data / "instances" / id / ".tarnwick-instant";
    return fs::exists(p) ? test::read_file(p) : "(none)";
  }
};

TEST(WarmGameHandover, JustUnderSixHoursIsShownAndSixHoursIsKilledAndLaunchedAnew) {
  struct Case {
    std::int64_t age_ms;
    bool handed_over;
  };
  // Six hours is 6 * 3,600,000 = 21,600,000 ms. One millisecond less is still handed over, while
  // the exact limit already counts as too old.
  for (const Case c : {Case{0, true}, Case{21'599'999, true}, Case{21'600'000, false}, Case{40'000'000, false}}) {
    WarmFixture f;
    f.add_instance("inst", 1000);
    f.warm_up();
    auto warm = f.warm();
    ASSERT_TRUE(warm) << c.age_ms;
    auto child = warm->child;
    EXPECT_FALSE(f.running("inst"));
    EXPECT_TRUE(f.states().empty());  // a warm game is invisible to the page
    f.clock.inner.advance(std::chrono::milliseconds(c.age_ms));

    EXPECT_EQ(f.play("inst"), "") << c.age_ms;
    EXPECT_FALSE(f.warm()) << c.age_ms;
    if (c.handed_over) {
      EXPECT_TRUE(f.player_launches.empty()) << c.age_ms;
      EXPECT_TRUE(f.running("inst"));
      EXPECT_FALSE(child->poll());
      EXPECT_EQ(f.control("inst"), "show");
      EXPECT_EQ(f.states(), std::vector<std::string>{"running"});
      // Exact equality works because the clock stands still unless the test moves it.
      EXPECT_EQ(warm->shown_at_ms->load(), static_cast<std::uint64_t>(f.clock.inner.unix_ms()));
      // Shown to the player at full priority, whatever scheme lowered it.
      EXPECT_EQ(::sched_getscheduler(child->pid()), SCHED_OTHER);
      EXPECT_FALSE(f.app->games.launching_ids.with([](auto& ids) { return !ids.empty(); }));
    } else {
      EXPECT_EQ(f.player_launches, std::vector<std::string>{"inst"}) << c.age_ms;
      EXPECT_TRUE(WarmFixture::ended(child));
      EXPECT_FALSE(f.running("inst"));
      EXPECT_EQ(f.control("inst"), "(none)");
      EXPECT_TRUE(f.states().empty());
    }
  }
}

TEST(WarmGameHandover, AClockSetBackCountsAsAgeZero) {
  WarmFixture f;
  f.add_instance("inst", 1000);
  f.warm_up();
  ASSERT_TRUE(f.warm());
  // The game now appears to have started an hour in the future, an age of -3,600,000 ms. It must
  // be treated as fresh and handed over, not as past the limit.
  f.clock.inner.set_unix_ms(f.clock.inner.unix_ms() - 3'600'000);
  EXPECT_EQ(f.play("inst"), "");
  EXPECT_TRUE(f.player_launches.empty());
  EXPECT_TRUE(f.running("inst"));
}

TEST(WarmGameHandover, AnyChangeSinceTheWarmStartKillsItAndTheLaunchGoesOn) {
  struct Case {
    const char* name;
    std::function<void(WarmFixture&)> change;
    std::string play_id = "inst";
  };
  // Each row changes one thing after the warm start, except the last, which changes nothing and
  // plays a different instance. Even last_played_ms going from 1000 to 2000 is enough to give the
  // warm game up. With the record gone Play still succeeds here, because the fake player launch
  // reads no record.
  const std::vector<Case> cases = {
      {"theme", [](WarmFixture& f) { f.app->launcher_settings.with([](auto& s) { s.theme = "light"; }); }},
      {"memory", [](WarmFixture& f) {
         auto meta = instance::read_instance_meta(f.data / "instances" / "inst");
         meta.memory_mb = 6144;
         instance::write_instance_meta(f.data / "instances" / "inst", meta);
       }},
      {"play statistics", [](WarmFixture& f) {
         auto meta = instance::read_instance_meta(f.data / "instances" / "inst");
         meta.last_played_ms = 2000;
         instance::write_instance_meta(f.data / "instances" / "inst", meta);
       }},
      {"active account", [](WarmFixture& f) {
         auto store = std::make_shared<auth::Store>();
         store->accounts.push_back(auth::Account{});
         store->accounts.back().uuid = "0123456789abcdef0123456789abcdef";
         store->active = "0123456789abcdef0123456789abcdef";
         f.app->account_store.set(store);
       }},
      {"record gone", [](WarmFixture& f) { fs::remove(f.data / "instances" / "inst" / "tarnwick.json"); }},
      {"another instance", [](WarmFixture&) {}, "other"},
  };
  for (const Case& c : cases) {
    WarmFixture f;
    f.add_instance("inst", 1000);
    f.add_instance("other", std::nullopt);
    f.warm_up();
    ASSERT_TRUE(f.warm()) << c.name;
    // Kept before the change, since Play empties the slot and the process has to be checked
    // afterwards.
    auto child = f.warm()->child;
    c.change(f);
    EXPECT_EQ(f.play(c.play_id), "") << c.name;
    EXPECT_EQ(f.player_launches, std::vector<std::string>{c.play_id}) << c.name;
    EXPECT_TRUE(WarmFixture::ended(child)) << c.name;
    EXPECT_FALSE(f.warm()) << c.name;
    EXPECT_FALSE(f.running("inst")) << c.name;
    EXPECT_TRUE(f.states().empty()) << c.name;
  }
}

TEST(WarmGameHandover, ControlFileTextFollowsTheWindowMode) {
  // Only the exact text "windowed" gives a plain "show". The comparison is case-sensitive, and an
  // unknown or empty mode falls to fullscreen.
  for (const auto& [mode, text] : std::vector<std::pair<std::string, std::string>>{
           {"windowed", "show"}, {"fullscreen", "show fullscreen"}, {"borderless", "show fullscreen"},
           {"Windowed", "show fullscreen"}, {"", "show fullscreen"}}) {
    WarmFixture f;
    f.add_instance("inst", 1000, true, mode);
    f.warm_up();
    ASSERT_TRUE(f.warm());
    EXPECT_EQ(f.play("inst"), "");
    EXPECT_EQ(f.control("inst"), text) << mode;
  }
}

// The game dies after the handover saw it alive and before it could claim
// it: the watcher claims its end first, so the handover must not register
// it, and Play starts the instance afresh.
TEST(WarmGameHandover, GameThatDiesDuringTheHandoverIsNeverRegisteredAsRunning) {
  WarmFixture f;
  f.add_instance("inst", 1000);
  f.warm_up();
  auto warm = f.warm();
  ASSERT_TRUE(warm);
  auto child = warm->child;
  // The handover reads the clock for the age, then for the handover time.
  f.clock.on_reading(2, [&] {
    child->kill();
    wait_until([&] { return warm->shown_at_ms->load() == launch::kGoneUnseen; }, 1s);
  });

  EXPECT_EQ(f.play("inst"), "");
  // Still the watcher's mark: the handover did not write its own time over it.
  EXPECT_EQ(warm->shown_at_ms->load(), launch::kGoneUnseen);
  EXPECT_FALSE(f.running("inst"));
  EXPECT_EQ(f.player_launches, std::vector<std::string>{"inst"});
  EXPECT_FALSE(f.warm());
  EXPECT_TRUE(f.states().empty());
  EXPECT_EQ(f.control("inst"), "(none)");
}

// The same race seen from the other side: once shown, an end at once is an
// ordinary exit of a running game.
TEST(WarmGameHandover, ShownGameThatEndsRightAwayLeavesThroughTheWatcher) {
  WarmFixture f;
  f.add_instance("inst", 1000);
  f.warm_up();
  auto child = f.warm()->child;
  EXPECT_EQ(f.play("inst"), "");
  child->kill();
  // The exit is reported from the watcher's thread, so the test waits for the second event before
  // comparing the list. The running entry is polled for the same reason.
  ASSERT_TRUE(f.sink.wait_for("game-state", 2));
  EXPECT_EQ(f.states(), (std::vector<std::string>{"running", "exited"}));
  EXPECT_TRUE(wait_until([&] { return !f.running("inst"); }));
}

TEST(WarmGameCommands, InstantCoolStopsTheWarmGameAndInstantWarmStartsOne) {
  WarmFixture f;
  f.add_instance("inst", 1000);
  EXPECT_EQ(f.call("instant_cool"), "ok null");  // nothing warm: nothing changes

  EXPECT_EQ(f.call("instant_warm"), "ok null");
  // The command may reply before the game is up, so the slot is polled.
  ASSERT_TRUE(wait_until([&] { return f.warm() != nullptr; }));
  auto child = f.warm()->child;
  // A null link is enough, as only the presence of the key is checked after cooling.
  f.app->games.client_links.with([](auto& links) { links["inst"] = nullptr; });

  EXPECT_EQ(f.call("instant_cool"), "ok null");
  EXPECT_FALSE(f.warm());
  EXPECT_TRUE(WarmFixture::ended(child));
  EXPECT_FALSE(f.app->games.client_links.with([](auto& links) { return links.count("inst") > 0; }));
  // The watcher closes the unseen game quietly.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(f.states().empty());
  // The gate can be taken, so neither the warm start nor the cooling still holds it.
  EXPECT_TRUE(static_cast<bool>(f.app->launch_gate.try_acquire()));
}

TEST(WarmGameCommands, ChangingAnInstanceStopsTheWarmGameFirst) {
  WarmFixture f;
  f.add_instance("inst", 1000);
  f.add_instance("other", std::nullopt);
  f.warm_up();
  ASSERT_TRUE(f.warm());
  auto child = f.warm()->child;
  // Whichever instance changes, the warm game goes.
  EXPECT_EQ(f.call("duplicate_instance", R"({"id":"other"})").rfind("ok ", 0), 0u);
  EXPECT_FALSE(f.warm());
  EXPECT_TRUE(WarmFixture::ended(child));
}

TEST(WarmGameWarmUp, ThePlayedInstanceWithTheClientIsWarmedOnce) {
  WarmFixture f;
  f.add_instance("never-played", std::nullopt);
  f.add_instance("played", 1000);
  // Has the latest play time, 5000 against 1000, yet must lose for lack of the client. That leaves
  // "played" as the only candidate.
  f.add_instance("no-client", 5000, false);
  f.warm_up();
  f.warm_up();  // a second warm-up finds the warm game and ends
  EXPECT_EQ(f.warm_starts, std::vector<std::string>{"played"});
  ASSERT_TRUE(f.warm());
  EXPECT_EQ(f.warm()->instance_id, "played");
  EXPECT_FALSE(f.app->games.launching_ids.with([](auto& ids) { return !ids.empty(); }));
  EXPECT_TRUE(static_cast<bool>(f.app->launch_gate.try_acquire()));
}

TEST(WarmGameWarmUp, NothingIsWarmedWhenSwitchedOffBusyUnplayedOrRefused) {
  struct Case {
    const char* name;
    bool instant_play;
    std::function<void(WarmFixture&)> setup;
  };
  // Apart from the unplayed row, each case adds an instance that would normally be warmed, so the
  // named condition alone has to prevent it. The running and launching entries belong to "other",
  // which shows that activity of a different instance blocks a warm-up too.
  const std::vector<Case> cases = {
      {"switched off", false, [](WarmFixture& f) { f.add_instance("inst", 1000); }},
      {"only an unplayed instance", true, [](WarmFixture& f) { f.add_instance("inst", std::nullopt); }},
      {"a game runs", true,
       [](WarmFixture& f) {
         f.add_instance("inst", 1000);
         f.app->games.running_games.with([](auto& g) { g["other"] = nullptr; });
       }},
      {"a launch is under way", true,
       [](WarmFixture& f) {
         f.add_instance("inst", 1000);
         f.app->games.launching_ids.with([](auto& ids) { ids.insert("other"); });
       }},
      {"the launch body refuses", true,
       [](WarmFixture& f) {
         f.add_instance("inst", 1000);
         f.warm_fails = true;
       }},
  };
  for (const Case& c : cases) {
    WarmFixture f(c.instant_play);
    c.setup(f);
    f.warm_up();
    EXPECT_TRUE(f.warm_starts.empty()) << c.name;
    EXPECT_FALSE(f.warm()) << c.name;
    // The gate must be free again on each of these paths, including the one where the body throws;
    // otherwise later launches would be blocked.
    EXPECT_TRUE(static_cast<bool>(f.app->launch_gate.try_acquire())) << c.name;
  }
}

}  // namespace
}  // namespace tw::app
