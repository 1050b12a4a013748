// The launch guard, the launch body's steps and the start of a prepared
// game: the fake Java as the game, a recording report in place of the
// application.

#include "launch/play.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "auth/accounts.hpp"
#include "auth/store.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "instance/meta.hpp"
#include "fake_java/path.hpp"
#include "launch/prepare.hpp"
#include "launch/running_game.hpp"
#include "launch/state.hpp"
#include "launch/step_list.hpp"
#include "launch/step_start.hpp"
#include "launch_rig.hpp"
#include "platform/process.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"
#include "support/launch_fixture.hpp"
#include "support/recording_sink.hpp"
#include "support/run_to_end.hpp"
#include "version/java_source.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A launch body that records its calls and stays in the launch until the
// test lets it go, then succeeds or fails.
struct HeldBody {
  // The coroutine polls this flag, so a test sets it beforehand for a body that returns at once,
  // or later to hold the launch open in between.
  std::atomic<bool> release{false};
  // Atomic because the body counts on the runtime's side while the test thread polls the value to
  // learn that the launch has got inside the body.
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  // Plain, unlike the flags above: the tests read this and the two values below once the launch's
  // future has given its result, when the body has stopped writing.
  std::vector<std::string> last_args;
  bool last_bench = false;
  // Starts as true so that a check for false proves the body was really handed false and did not
  // just leave the initial value standing.
  bool last_instant = true;

  // The closure keeps a bare pointer to this object, so the HeldBody must outlive the launch that
  // runs it.
  LaunchBody body() {
    return [this](Launcher, std::string, std::vector<std::string> args, bool bench,
                  bool instant) -> asio::awaitable<void> {
      ++calls;
      last_args = args;
      last_bench = bench;
      last_instant = instant;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      // Bounded at 2000 waits of 5 ms, about 10 s, so a test that stops early without setting
      // release does not hold the runtime for ever. Running out of rounds counts as being let go.
      for (int i = 0; i < 2000 && !release.load(); ++i) {
        timer.expires_after(5ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
      // Read after the wait, so a test can choose the outcome while the body is held, provided it
      // sets fail before release.
      if (fail.load()) throw Error("launch body failed");
    };
  }
};

// Runs start_launch on the harness runtime; the future holds "" for success
// or the error text.
std::future<std::string> start(test::LauncherRig& h, std::string id, LaunchBody body,
                               std::vector<std::string> extra = {}, bool bench = false) {
  return test::start_to_end(h.runtime,
                            start_launch(h.launcher(), std::move(id), std::move(extra), bench, std::move(body)));
}

bool launching(test::LauncherRig& h, const std::string& id) {
  // The set is looked up inside with(), because the launch changes it from the runtime while the
  // test thread asks.
  return h.games.launching_ids.with([&](auto& ids) { return ids.count(id) > 0; });
}

bool wait_until(const std::function<bool()>& cond) {
  // Up to 1000 rounds of 10 ms, about 10 s. The condition is tried before the first sleep, so one
  // that already holds costs no time, and once more after the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

std::string get(std::future<std::string>& f) {
  // A stuck launch turns into the text "no result", which fails the caller's comparison instead of
  // hanging the test. The get() below uses the future up, so call this once for each future that
  // becomes ready.
  if (f.wait_for(10s) != std::future_status::ready) return "no result";
  return f.get();
}

using test::spawn_game;

TEST(LaunchFlowGuard, SecondStartOfTheSameInstanceIsRefusedWhileTheFirstRuns) {
  test::TempDir data;
  test::LauncherRig h(data.path());
  HeldBody held;
  auto first = start(h, "inst", held.body());
  // The second start must come while the first is surely inside its body; without this wait the
  // two could race and either one might be refused.
  ASSERT_TRUE(wait_until([&] { return held.calls.load() == 1; }));
  EXPECT_TRUE(launching(h, "inst"));

  auto second = start(h, "inst", held.body());
  EXPECT_EQ(get(second), "This instance is already starting or running.");
  // Still 1: the refusal came from the guard, before the second launch reached the body they
  // share.
  EXPECT_EQ(held.calls.load(), 1);

  // Another instance may launch at the same time.
  HeldBody other;
  // Released in advance, so this launch ends by itself while "inst" is still held; an empty result
  // shows the guard works by instance id, not for all launches together.
  other.release = true;
  auto parallel = start(h, "other", other.body());
  EXPECT_EQ(get(parallel), "");

  // Set before release: the body looks at fail as soon as it sees release, so the other order
  // could let it end in success.
  held.fail = true;
  held.release = true;
  EXPECT_EQ(get(first), "launch body failed");
  // The id must be taken out on the failure path too, or the instance would be refused from then
  // on.
  EXPECT_FALSE(launching(h, "inst"));

  // After a failed launch the instance is accepted again.
  HeldBody again;
  again.release = true;
  auto third = start(h, "inst", again.body());
  EXPECT_EQ(get(third), "");
  EXPECT_EQ(again.calls.load(), 1);
  EXPECT_FALSE(launching(h, "inst"));
  // The permit is a temporary given back at the end of the statement; getting one shows that
  // neither the refused, the failed nor the successful launch kept the gate.
  EXPECT_TRUE(static_cast<bool>(h.launch_gate.try_acquire()));
}

TEST(LaunchFlowGuard, RunningGameIsRefusedWithoutRunningTheBody) {
  test::TempDir data;
  test::LauncherRig h(data.path());
  test::TempDir dir;
  auto game = spawn_game(dir, "sleep 5000\n");
  // Registered by hand, without a launch, so the refusal can only come from running_games:
  // launching_ids has no entry for this id.
  h.games.running_games.with([&](auto& games) { games["inst"] = game; });
  HeldBody held;
  // If the guard wrongly let the start through, the body would end at once and the call count
  // would show it, rather than the test waiting on a held body.
  held.release = true;
  auto f = start(h, "inst", held.body());
  EXPECT_EQ(get(f), "This instance is already starting or running.");
  EXPECT_EQ(held.calls.load(), 0);
  // A refused start must not leave its own id behind among the launching ones.
  EXPECT_FALSE(launching(h, "inst"));
  game->kill();
}

TEST(LaunchFlowGuard, EndsTheWarmGameAndPassesTheRequestOn) {
  struct Case {
    std::vector<std::string> extra;
    bool bench;
  };
  // A plain start, a bench start and one with extra game arguments: each has to end the warm game
  // and reach the body unchanged.
  for (const auto& c : std::vector<Case>{{{}, false}, {{}, true}, {{"--quickPlayMultiplayer", "a:1"}, false}}) {
    test::TempDir data;
  test::LauncherRig h(data.path());
    HeldBody held;
    held.release = true;
    auto f = start(h, "inst", held.body(), c.extra, c.bench);
    EXPECT_EQ(get(f), "");
    // Each case builds its own rig, so the count starts afresh and 1 means exactly one stop for
    // this launch.
    EXPECT_EQ(h.stops(), 1);
    EXPECT_EQ(held.last_args, c.extra);
    EXPECT_EQ(held.last_bench, c.bench);
    EXPECT_FALSE(held.last_instant);
  }
}

TEST(LaunchFlowGuard, GateIsFreeWhileTheBodyRuns) {
  test::TempDir data;
  test::LauncherRig h(data.path());
  HeldBody held;
  auto f = start(h, "inst", held.body());
  ASSERT_TRUE(wait_until([&] { return held.calls.load() == 1; }));
  {
    // The inner block gives the permit back before the body is let go, so the test is not holding
    // the gate while the launch finishes.
    auto permit = h.launch_gate.try_acquire();
    EXPECT_TRUE(static_cast<bool>(permit));
  }
  held.release = true;
  EXPECT_EQ(get(f), "");
}

struct StartRig {
  // Declared before the rig, which is built on this fixture's data folder; members are destroyed
  // in reverse, so the folder outlives the runtime that works in it.
  test::LaunchFixture fx;
  test::LauncherRig rig{fx.data.path()};
  async::Runtime& runtime = rig.runtime;
  test::RecordingSink& sink = rig.report->sink;
  int repairs = 0;

  // Reads the instance's meta back from disk, so write_meta has to run before the start.
  PreparedLaunch prepared() {
    return {fx.inst, instance::read_instance_meta(fx.inst), fx.inst / "logs" / "tarnwick-markers.jsonl", fx.options,
            false};
  }

  // Runs the start to its end; "" for success, else the error text.
  std::string start(RepairFiles repair) {
    // The repair callback may capture the test's locals by reference, since this call blocks until
    // the start has ended or 20 s have passed.
    return test::run_to_end(runtime, start_prepared_game(rig.launcher(), "inst", prepared(), std::move(repair)), 20s);
  }

  std::vector<std::string> states() const {
    std::vector<std::string> out;
    // Keeps the order in which the events were recorded and skips the marks, so a test can compare
    // the whole run of states at once.
    for (const auto& e : sink.events())
      if (e.name == "GameStateEvent") out.push_back(json::parse(e.payload)["state"]);
    return out;
  }
  bool registered() {
    return rig.games.running_games.with([](auto& g) { return g.count("inst") > 0; });
  }
};

// Whether a live process runs `exe` (a reaped or zombie child has none).
bool runs(const fs::path& exe) {
  std::error_code ec;
  // Linux's /proc has a folder for each process, whose "exe" link names the program it runs. With
  // the error code form, a /proc that cannot be opened gives an empty walk and the answer false.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code link_ec;
    // Entries that are not processes, and processes that end during the walk, have no readable
    // link; their error is kept apart and they are skipped.
    auto target = fs::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && target == exe) return true;
  }
  return false;
}

bool gone(const fs::path& exe) {
  // A killed child may take a moment to disappear, so this polls for up to about 5 s; the check
  // after the loop gives the final answer.
  for (int i = 0; i < 500 && runs(exe); ++i) std::this_thread::sleep_for(10ms);
  return !runs(exe);
}

void write_meta(const fs::path& inst) {
  instance::InstanceMeta meta;
  meta.id = "inst";
  meta.name = "inst";
  meta.minecraft = "1.21.4";
  instance::write_instance_meta(inst, meta);
}

TEST(LaunchFlowStart, StartedGameIsRegisteredAnnouncedAndWatchedToItsEnd) {
  StartRig rig;
  write_meta(rig.fx.inst);
  rig.fx.script("out 68690a\nwaitfile go\nexit 0\n");  // "hi\n", then until the test lets it end
  // Text from an earlier run. The comparison with exactly "hi\n" at the end shows that a new start
  // replaces the log instead of adding to it.
  test::write_file(rig.fx.inst / "logs" / "tarnwick-launch.log", "last run\n");
  // Kept output from an earlier run, which the start has to clear; the size is checked below while
  // the game has been announced as running.
  rig.rig.games.game_logs.with([](auto& logs) { logs["inst"] = {"old line"}; });

  EXPECT_EQ(rig.start([&](fs::path) -> asio::awaitable<void> {
    ++rig.repairs;
    co_return;
  }), "");
  EXPECT_EQ(rig.repairs, 0);
  EXPECT_TRUE(rig.registered());
  auto events = rig.sink.events();
  // Each event becomes "name:detail", the mark's name or the game's state, so a single comparison
  // covers both kinds and how they interleave.
  std::vector<std::string> order;
  for (const auto& e : events) {
    auto p = json::parse(e.payload);
    order.push_back(e.name + ":" + (e.name == "GameMarkEvent" ? std::string(p["name"]) : std::string(p["state"])));
    EXPECT_EQ(p["id"], "inst");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"GameStateEvent:starting", "GameMarkEvent:checked", "GameMarkEvent:spawned",
                                             "GameStateEvent:running"}));
  EXPECT_EQ(rig.rig.games.game_logs.with([](auto& logs) { return logs["inst"].size(); }), 0u);
  EXPECT_TRUE(runs(rig.fx.java));

  test::write_file(rig.fx.inst / "go", "");  // the game runs in the instance folder
  // The third state event is the end: starting and running came before it, and the game cannot
  // exit until the file "go" exists.
  ASSERT_TRUE(rig.sink.wait_for("GameStateEvent", 3, 10s));
  EXPECT_EQ(rig.states().back(), "exited");
  EXPECT_EQ(test::read_file(rig.fx.inst / "logs" / "tarnwick-launch.log"), "hi\n");
  // The exited event may be seen before the registry entry is gone, so the entry is polled for
  // rather than checked once.
  for (int i = 0; i < 500 && rig.registered(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(rig.registered());
}

TEST(LaunchFlowStart, ChangedFilesAreRepairedOnceThenStartedAgain) {
  struct Case {
    const char* name;
    // What the repair callback does: put the removed file back, return without doing anything, or
    // throw.
    enum { restores, does_nothing, fails } repair;
    std::string want_prefix;  // "" for success
  };
  const std::vector<Case> cases = {
      {"repair mends the files", Case::restores, ""},
      {"second start fails the same way", Case::does_nothing, "missing "},
      {"repair fails",
       Case::fails,
       "Game files changed and the automatic repair failed; try Repair in the instance settings: no network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartRig rig;
    write_meta(rig.fx.inst);
    const fs::path jar = rig.fx.data / "libraries" / "a.jar";
    const auto kept = test::read_file(jar);
    // The write time is saved along with the bytes, so that the restoring repair puts back the
    // file as it was and not merely one with equal contents.
    const auto mtime = fs::last_write_time(jar);
    fs::remove(jar);

    auto got = rig.start([&](fs::path) -> asio::awaitable<void> {
      ++rig.repairs;
      if (c.repair == Case::fails) throw Error("no network");
      if (c.repair == Case::restores) {
        test::write_file(jar, kept);
        fs::last_write_time(jar, mtime);
      }
      co_return;
    });

    // Once in every case: when the second start fails as well, its error goes to the caller and no
    // second repair is tried.
    EXPECT_EQ(rig.repairs, 1);
    if (c.want_prefix.empty()) {
      EXPECT_EQ(got, "");
      EXPECT_TRUE(rig.sink.wait_for("GameStateEvent", 3, 10s));
    } else {
      // rfind with position 0 tests for a prefix: it returns 0 if the text begins with it and npos
      // otherwise. The missing file's path after "missing " differs from run to run.
      EXPECT_EQ(got.rfind(c.want_prefix, 0), 0u) << got;
      if (c.repair == Case::does_nothing) {
        EXPECT_NE(got.find("run install again"), std::string::npos);
      }
      // "starting" appears once although the do-nothing case starts twice, so the retry is not
      // announced as a new launch.
      EXPECT_EQ(rig.states(), (std::vector<std::string>{"starting", "exited"}));
      auto exited = json::parse(rig.sink.named("GameStateEvent").back().payload);
      EXPECT_EQ(exited["error"], got);
      EXPECT_FALSE(rig.registered());
      // No mark at all: a good start sends "checked" first, and these starts fail before they get
      // that far.
      EXPECT_TRUE(rig.sink.named("GameMarkEvent").empty());
    }
  }
}

// The game's state names the kind the failure carried, whatever its text:
// texts of any length and shape go out whole, and none gets a kind of its own.
TEST(LaunchFlowStart, AFailedStartSaysTheKindItsErrorCarriesForTextsOfAnyShape) {
  const std::size_t mib = 1 << 20;
  std::string spaced;
  while (spaced.size() < mib) spaced += "a/b c ";
  // Texts that could mislead code which guesses a kind from the wording: one long word, only
  // slashes, something like a host and port, a web address, and many short path-like words.
  const std::string texts[] = {std::string(mib, 'a'), std::string(mib, '/'), "port 1/" + std::string(100'000, 'x'),
                               "https://cdn.modrinth.com/" + std::string(mib, 'a'), spaced};
  for (const std::string& text : texts) {
    for (const bool with_kind : {false, true}) {
      StartRig rig;
      write_meta(rig.fx.inst);
      // With the library missing, the start has to call the repair, whose error is the one under
      // test.
      fs::remove(rig.fx.data / "libraries" / "a.jar");
      auto got = rig.start([&](fs::path) -> asio::awaitable<void> {
        Error e(text);
        if (with_kind) e.with_kind(ErrorKind::unreachable).with_host("cdn.modrinth.com");
        throw e;
        // Not reached, but it makes the lambda a coroutine. Without it the throw would happen when
        // the repair is called, not when it is awaited.
        co_return;
      });
      // The fixed sentence, two characters for ": ", then the whole text. For the "port 1/" text
      // the last part is 7 + 100,000 = 100,007 characters, so any shortening shows, and a failure
      // prints two numbers rather than a megabyte.
      EXPECT_EQ(got.size(), std::string_view(kRepairFailed).size() + 2 + text.size());
      ASSERT_EQ(rig.states(), (std::vector<std::string>{"starting", "exited"}));
      auto exited = json::parse(rig.sink.named("GameStateEvent").back().payload);
      EXPECT_EQ(exited["error"], got);
      if (with_kind)
        EXPECT_EQ(exited["failure"], (json{{"kind", "unreachable"}, {"host", "cdn.modrinth.com"}}));
      else
        EXPECT_FALSE(exited.contains("failure")) << exited["failure"];
    }
  }
}

TEST(LaunchFlowStart, GameThatCannotGetItsLaunchLogIsKilledAndUnregistered) {
  StartRig rig;
  write_meta(rig.fx.inst);
  rig.fx.script("sleep 20000\n");
  fs::create_directories(rig.fx.inst / "logs" / "tarnwick-launch.log");  // a folder: cannot be opened

  auto got = rig.start([&](fs::path) -> asio::awaitable<void> {
    ++rig.repairs;
    co_return;
  });
  EXPECT_FALSE(got.empty());
  // Failing to open the log is not a sign of changed game files, so no repair is tried.
  EXPECT_EQ(rig.repairs, 0);
  EXPECT_FALSE(rig.registered());
  // The state goes straight from starting to exited: the game is not announced as running before
  // its log is open.
  EXPECT_EQ(rig.states(), (std::vector<std::string>{"starting", "exited"}));
  EXPECT_EQ(json::parse(rig.sink.named("GameStateEvent").back().payload)["error"], got);
  // The child is gone too: no live process runs this fixture's Java.
  EXPECT_TRUE(gone(rig.fx.java));
}

TEST(LaunchFlowStart, AFifoInPlaceOfTheLaunchLogFailsTheStartWithoutWaiting) {
  StartRig rig;
  write_meta(rig.fx.inst);
  rig.fx.script("sleep 20000\n");
  fs::create_directories(rig.fx.inst / "logs");
  const fs::path fifo = rig.fx.inst / "logs" / "tarnwick-launch.log";
  // Opening a FIFO for writing normally blocks until some reader opens it, so a plain open of the
  // log here would hang the start.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Started without blocking, unlike rig.start, so that the test can notice a hang and undo it
  // while the rig is still alive.
  auto done = test::start_to_end(rig.runtime, start_prepared_game(rig.rig.launcher(), "inst", rig.prepared(),
                                                                  [](fs::path) -> asio::awaitable<void> { co_return; }));
  const bool ended = done.wait_for(10s) == std::future_status::ready;
  if (!ended) {
    // Let a writer stuck on the FIFO go, so the rig can shut down.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The read end stays open for a moment so that a blocked open for writing has time to return.
    std::this_thread::sleep_for(200ms);
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(ended) << "the start waited on the FIFO";
  const std::string got = done.get();
  EXPECT_EQ(got, "not a regular file");
  EXPECT_FALSE(rig.registered());
  EXPECT_EQ(rig.states(), (std::vector<std::string>{"starting", "exited"}));
  EXPECT_TRUE(gone(rig.fx.java));
}

// The launch body goes through its steps in their order, each handing on
// what it settled; a step that fails ends the launch there, with the link it
// opened taken out again and no game started.
TEST(LaunchFlowSteps, TheStepsRunInTheirOrderAndAFailureEndsTheLaunchThere) {
  struct Case {
    const char* name;
    std::string fails;  // the step that throws; "" for none
    std::string want_error;  // how it begins
    std::vector<std::string> want_order;
  };
  const std::vector<std::string> all = {"content", "account", "theme", "link", "java"};
  const std::vector<Case> cases = {
      {"every step", "", "", all},
      {"the sync fails", "content", "catalogue down", {"content"}},
      {"the renewal fails", "account", "renewal refused", {"content", "account"}},
      {"the launch files fail after the link", "logs", "", {"content", "account", "theme", "link"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LaunchFixture fx;
    test::ScopedEnv record{"FAKE_JAVA_RECORD", (fx.data / "record.json").string()};
    test::ScopedEnv no_script{"FAKE_JAVA_SCRIPT", std::nullopt};
    test::LauncherRig rig{fx.data.path()};
    rig.client_jars = {{"1.21.4", fx.data / "client" / "tarnwick-client-1.21.4.jar"}};
    instance::InstanceMeta meta;
    meta.id = "inst";
    meta.name = "Inst";
    meta.minecraft = "1.21.4";
    meta.fast_java = true;  // its own Java is 21: a fast one is asked for
    instance::write_instance_meta(fx.inst, meta);
    // A regular file where the logs folder belongs makes the launch fail once the link is open. No
    // callback throws "logs", so the order simply stops before "java".
    if (c.fails == "logs") {
      fs::remove_all(fx.inst / "logs");
      test::write_file(fx.inst / "logs", "a file where the folder goes");
    }
    auto store = std::make_shared<auth::Store>();
    // One day ahead in milliseconds (24 * 60 * 60 * 1000).
    const auto far = static_cast<std::uint64_t>(system_clock().unix_ms()) + 86'400'000;
    store->accounts.push_back({"0123456789abcdef0123456789abcdef", "Steve", std::nullopt, "r", "mc-live", far});
    store->active = store->accounts.back().uuid;
    Guarded<std::shared_ptr<auth::Store>> accounts{store};

    std::vector<std::string> order;
    LaunchServices& s = rig.services;
    s.sync_mods = [&](fs::path, instance::InstanceMeta&, std::optional<fs::path>) -> asio::awaitable<bool> {
      order.push_back("content");
      if (c.fails == "content") throw Error("catalogue down");
      co_return false;
    };
    // Handed to the sign-in's StorePlace, so it is declared here to live until the launch has
    // ended.
    auth::AccountLocks account_locks;
    s.accounts = &accounts;
    s.sign_in = [&] {
      order.push_back("account");
      if (c.fails == "account") throw Error("renewal refused");
      auth::StorePlace place{[&](const std::function<void(auth::Store&)>& f) {
                               accounts.with([&](std::shared_ptr<auth::Store>& s) { f(*s); });
                             },
                             fx.data / "data", fx.data / "keys", account_locks};
      return auth::AccountServices{{http::http_client(), http::Endpoints{}, &system_clock()}, place,
                                   &rig.runtime.blocking()};
    };
    s.prefers_light_theme = [&] {
      order.push_back("theme");
      return false;
    };
    // The link type belongs to the in-game link; any shared object stands in.
    const auto owner = std::make_shared<int>(0);
    // The aliasing constructor shares the int's ownership but points at it as a ClientLink. It
    // serves for identity and lifetime; nothing may use it as a real link.
    const auto link = std::shared_ptr<ClientLink>(owner, reinterpret_cast<ClientLink*>(owner.get()));
    s.open_link = [&](std::string) -> std::optional<ClientPipe> {
      order.push_back("link");
      return ClientPipe{link, "/tmp/tarnwick-ipc-test", "secret"};
    };
    // The one callback that throws in every case which reaches it: a fast Java that cannot be had
    // does not end the launch, so the first case still succeeds.
    s.install_java = [&](std::uint32_t) -> asio::awaitable<version::JavaInstall> {
      order.push_back("java");
      throw Error("no Java 25 here");  // the instance's own Java runs instead
    };
    const Launcher l = rig.launcher();

    // Keeps what the launch writes to stderr out of the test's own output; the captured text is
    // dropped.
    testing::internal::CaptureStderr();
    const std::string got = test::run_to_end(rig.runtime, run_launch(l, "inst", {}, false, false), 20s);
    testing::internal::GetCapturedStderr();
    // Needed beside the prefix check below, which an empty want_error always passes: the "logs"
    // case must still give some error.
    EXPECT_EQ(got.empty(), c.fails.empty()) << got;
    EXPECT_EQ(got.rfind(c.want_error, 0), 0u) << got;
    EXPECT_EQ(order, c.want_order);
    if (c.fails.empty()) {
      ASSERT_TRUE(rig.report->sink.wait_for("GameStateEvent", 3, 10s));
      const json game = json::parse(test::read_file(fx.data / "record.json"));
      const auto args = game["args"].get<std::vector<std::string>>();
      EXPECT_NE(std::find(args.begin(), args.end(), "Steve"), args.end());  // the account's player
      // Dark, because the theme callback answered false to preferring light.
      EXPECT_NE(std::find(args.begin(), args.end(), "-Dtarnwick.theme=dark"), args.end());
      EXPECT_EQ(game["env"]["TARNWICK_IPC_PIPE"], "/tmp/tarnwick-ipc-test");
      EXPECT_TRUE(wait_until([&] { return rig.games.client_link("inst") == nullptr; }));  // gone with the game
    } else {
      EXPECT_EQ(rig.games.client_link("inst"), nullptr);
      // A failure in these cases comes before the start of the game, so not even "starting" is
      // announced.
      EXPECT_TRUE(rig.report->sink.events().empty());
      EXPECT_FALSE(fs::exists(fx.data / "record.json"));
    }
  }
}

// A step that records what the walk asks of it in a shared journal, and
// throws at its run when told to.
struct JournalStep final : LaunchStep {
  // The journal is kept by address and shared by the steps, so it must outlive them.
  JournalStep(std::string step, std::vector<std::string>& journal, bool fails)
      : name_(std::move(step)), journal_(&journal), fails_(fails) {}
  std::string_view name() const noexcept override { return name_; }
  asio::awaitable<void> run(const Launcher&, LaunchState& state) const override {
    // Written before the throw, so a failing step still shows that it was run.
    journal_->push_back("run " + name_);
    if (fails_) throw Error("the " + name_ + " step failed", ErrorKind::io);
    state.get<Switches>().args.push_back(name_);  // each sees what the ones before added
    co_return;
  }
  void undo(const Launcher&, LaunchState& state) const noexcept override {
    // The count tells how many steps finished, since a failing step adds nothing and an undo
    // removes nothing. It also shows that the undo sees the same state as the runs.
    journal_->push_back("undo " + name_ + " after " + std::to_string(state.get<Switches>().args.size()));
  }

 private:
  std::string name_;
  // A pointer, so that the const run and undo can still add to the journal it points at.
  std::vector<std::string>* journal_;
  bool fails_;
};

// run_launch walks its launcher's list in order over one state; a step that
// fails ends the walk with its own error, and only the steps before it undo
// theirs, the latest first.
TEST(LaunchFlowSteps, AFailedStepIsUndoneByTheStepsBeforeItLatestFirst) {
  struct Case {
    const char* name;
    std::string fails;  // "" for none
    std::vector<std::string> want;
  };
  // When "c" fails, "a" and "b" have each added an argument, so both undo lines say 2 and "b"
  // comes first. "c" has no undo line: a step that throws must clean up after itself.
  const std::vector<Case> cases = {
      {"none fails", "", {"run a", "run b", "run c"}},
      {"the first fails", "a", {"run a"}},
      {"the middle fails", "b", {"run a", "run b", "undo a after 1"}},
      {"the last fails", "c", {"run a", "run b", "run c", "undo b after 2", "undo a after 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    test::LauncherRig rig(data.path());
    std::vector<std::string> journal;
    auto steps = std::make_shared<LaunchSteps>();
    for (const std::string step : {"a", "b", "c"})
      steps->body.push_back(std::make_unique<JournalStep>(step, journal, step == c.fails));
    // The rig's launcher with its step list swapped for the journal steps, so the walk is tested
    // without the real steps.
    Launcher l = rig.launcher();
    l.steps = steps;

    // Stays at other when nothing is thrown, which is what the first case expects.
    ErrorKind kind = ErrorKind::other;
    // run_to_end hands back the error's text alone, so this wrapper notes the kind on the way and
    // throws the same error on.
    auto walk = [&]() -> asio::awaitable<void> {
      try {
        std::vector<std::string> none;
        auto launching = run_launch(l, "inst", std::move(none), false, false);
        co_await std::move(launching);
      } catch (const Error& e) {
        kind = e.kind();
        throw;
      }
    };
    const std::string got = test::run_to_end(rig.runtime, walk(), 20s);
    EXPECT_EQ(got, c.fails.empty() ? "" : "the " + c.fails + " step failed");
    // The kind given at the throw must arrive unchanged, which shows that the walk passes on the
    // step's own error rather than a new one with the same text.
    EXPECT_EQ(kind, c.fails.empty() ? ErrorKind::other : ErrorKind::io);
    EXPECT_EQ(journal, c.want);
  }
}

}  // namespace
}  // namespace tw::launch
