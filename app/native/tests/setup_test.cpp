/*
 * Calls the launcher's start-up function on temporary folders and checks what it leaves in memory,
 * on disk and in a recorder of hook calls. A test prepares files or changes the options, runs
 * setup_app, then compares the returned app with the settings file or folders. The recorder is
 * shared by the setups of one test, so its lists grow with each of them. Several later tests plant
 * or really produce the remains of an ended process, by forking a child that dies mid-work, and
 * check that the next start or the start-up sweep deals with them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/services.hpp"
#include "app/setup.hpp"
#include "async/runtime.hpp"
#include "auth/store.hpp"
#include "base/error.hpp"
#include "files/atomic_file.hpp"
#include "commands/launch/wiring.hpp"
#include "files/run_mark.hpp"
#include "files/settings.hpp"
#include "launch/command.hpp"
#include "launch/launcher.hpp"
#include "launch/services.hpp"
#include "launch/step_account.hpp"
#include "launch/step_list.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/launch_fixture.hpp"
#include "support/run_awaitable.hpp"
#include "test_services.hpp"

namespace fs = std::filesystem;
using tw::files::Settings;

namespace {

// Fills two service roles with one object and appends calls instead of acting on them. Comparing a
// whole list with its expected contents therefore checks the number of calls as well as their
// arguments.
class RecordingHooks : public tw::app::WarmGameControl, public tw::app::Presence {
 public:
  void schedule_instant_warm(tw::app::CommandContext, std::uint64_t delay_ms) override {
    warm_delays.push_back(delay_ms);
  }
  void set_presence_switches(bool status, bool show_server) override { switches.emplace_back(status, show_server); }
  void push_discord_activity() override { calls.push_back("push"); }
  std::vector<std::uint64_t> warm_delays;
  std::vector<std::pair<bool, bool>> switches;
  std::vector<std::string> calls;
};

// Rounds because a fractional GiB is seldom a whole number of bytes: 15.9 * 1073741824 is
// 17072495001.6, which becomes 17072495002.
std::uint64_t gib(double n) { return static_cast<std::uint64_t>(std::llround(n * 1073741824.0)); }

// GoogleTest builds a new fixture for each test, so folders and recorded calls start empty every
// time.
struct Setup : ::testing::Test {
  tw::test::TempDir dir;
  tw::test::TempDir resources;
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();

  // Returns the options by value so a test can alter one field before handing them over. The
  // default of 8 GiB lies below the 15 GiB bound, so tests that are not about memory do not get
  // instant play switched on; nullopt plays a failed memory query.
  tw::app::SetupOptions options(std::optional<std::uint64_t> memory = gib(8)) {
    tw::app::SetupOptions o;
    o.data_dir = dir / "data";
    o.services = tw::test::services_of(hooks);
    o.services.total_memory = [memory] { return memory; };
    // Captures the fixture itself, which must outlive any app built from these options; the tests
    // keep their apps as locals, so it does.
    o.handle.resource_dir = [this] { return resources.path(); };
    return o;
  }
  // Takes raw text rather than a Settings value, so a test can store partial or malformed JSON.
  void write_settings(std::string_view text) { tw::test::write_file(dir / "data" / "settings.json", text); }
  Settings saved() { return tw::record::read_json<Settings>(tw::test::read_file(dir / "data" / "settings.json")); }
};

}  // namespace

TEST_F(Setup, FirstRunSwitchesInstantPlayOnFor15GiB) {
  // The bound is inclusive: 16106127360 is exactly 15 * 1073741824 and still switches instant play
  // on. An unknown amount of memory counts as too little.
  struct Case {
    const char* label;
    std::optional<std::uint64_t> memory;
    bool instant_play;
  } cases[] = {
      {"15.9 GiB", gib(15.9), true},
      {"15.0 GiB", 16106127360ull, true},
      {"14.9 GiB", gib(14.9), false},
      {"query fails", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has to be a first run. Without this, the file saved by the case before would
    // already say instant_play_checked, and the memory would not be looked at again.
    fs::remove_all(dir / "data");
    auto app = tw::app::setup_app(options(c.memory));
    const Settings s = app->launcher_settings.copy();
    EXPECT_EQ(s.instant_play, c.instant_play);
    EXPECT_TRUE(s.instant_play_checked);
    EXPECT_EQ(saved(), s);
  }
}

TEST_F(Setup, FirstRunOnlySwitchesOn) {
  // The unset checked flag makes the first-run decision run although a file exists. With 4 GiB it
  // finds too little memory, yet the stored true has to survive.
  write_settings(R"({"instant_play": true, "instant_play_checked": false})");
  auto app = tw::app::setup_app(options(gib(4)));
  EXPECT_TRUE(app->launcher_settings.copy().instant_play);
  EXPECT_TRUE(saved().instant_play);
  EXPECT_TRUE(saved().instant_play_checked);
}

TEST_F(Setup, CheckedSettingsAreNotDecidedAgain) {
  const std::string text = R"({"instant_play": false, "instant_play_checked": true, "theme": "oled"})";
  write_settings(text);
  // 32 GiB would switch instant play on if the decision were made again, so a false here shows
  // that the stored flag stopped it.
  auto app = tw::app::setup_app(options(gib(32)));
  EXPECT_FALSE(app->launcher_settings.copy().instant_play);
  EXPECT_EQ(app->launcher_settings.copy().theme, "oled");
  // Compares the raw text, not parsed settings, so a rewrite that merely adds default fields or
  // changes the spacing is caught too.
  EXPECT_EQ(tw::test::read_file(dir / "data" / "settings.json"), text);
}

TEST_F(Setup, InvalidSettingsFileIsKeptAsideAndReplacedByDefaults) {
  write_settings("{not json");
  auto app = tw::app::setup_app(options());
  // At 8 GiB the first-run decision changes nothing but the checked flag, so the expected settings
  // are the defaults plus that flag.
  Settings want;
  want.instant_play_checked = true;
  EXPECT_EQ(app->launcher_settings.copy(), want);
  EXPECT_EQ(saved(), want);
  EXPECT_EQ(tw::test::read_file(dir / "data" / "settings.json.bad"), "{not json");
}

TEST_F(Setup, FailedFirstRunSaveIsIgnored) {
  // Folders in the places of the file and of its kept copy: neither the
  // move aside nor the save can succeed.
  tw::test::write_file(dir / "data" / "settings.json" / "x", "x");
  // The file inside matters: a folder can be renamed onto an empty folder, but not onto one with
  // contents.
  tw::test::write_file(dir / "data" / "settings.json.bad" / "x", "x");
  auto app = tw::app::setup_app(options(gib(16)));
  EXPECT_TRUE(app->launcher_settings.copy().instant_play);
  EXPECT_TRUE(app->launcher_settings.copy().instant_play_checked);
  EXPECT_TRUE(fs::is_directory(dir / "data" / "settings.json"));
  // The warm-up is still scheduled, so the failed save did not cut the rest of the setup short.
  EXPECT_EQ(hooks->warm_delays, std::vector<std::uint64_t>{4000});
}

TEST_F(Setup, UpdateAddressMustStartWithHttpsBytes) {
  struct Case {
    const char* stored;
    const char* in_memory;
  } cases[] = {
      {"http://x", ""}, {"HTTPS://x", ""}, {"https:/", ""}, {"https://", "https://"}, {"https://x/", "https://x/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The checked flag keeps the first-run decision from saving, so a changed file could come only
    // from the handling of the address.
    const std::string text = nlohmann::json{{"update_repo", c.stored}, {"instant_play_checked", true}}.dump();
    write_settings(text);
    auto app = tw::app::setup_app(options());
    EXPECT_EQ(app->launcher_settings.copy().update_repo, c.in_memory);
    // Memory only: the file keeps its text.
    EXPECT_EQ(tw::test::read_file(dir / "data" / "settings.json"), text);
  }
}

TEST_F(Setup, PresenceThenWarmUpFromTheLoadedSettings) {
  write_settings(R"({"discord_status": false, "instant_play_checked": true})");
  auto app = tw::app::setup_app(options());
  // The file says nothing about show_server, so the second value is its default, true.
  EXPECT_EQ(hooks->switches, (std::vector<std::pair<bool, bool>>{{false, true}}));
  EXPECT_EQ(hooks->calls, std::vector<std::string>{"push"});
  EXPECT_EQ(hooks->warm_delays, std::vector<std::uint64_t>{4000});
  EXPECT_NE(app->web_client, nullptr);
}

TEST_F(Setup, ClientJarsComeFromTheResourcesClientFolder) {
  auto none = tw::app::setup_app(options());
  EXPECT_TRUE(none->client_jars.empty());

  // The version is the part of the name between "tarnwick-client-" and ".jar"; the text file
  // beside it must not be listed.
  tw::test::write_file(resources / "resources" / "client" / "tarnwick-client-1.21.8.jar", "jar");
  tw::test::write_file(resources / "resources" / "client" / "notes.txt", "x");
  auto found = tw::app::setup_app(options());
  ASSERT_EQ(found->client_jars.size(), 1u);
  EXPECT_EQ(found->client_jars[0].version, "1.21.8");

  auto o = options();
  // A resource folder that cannot be found costs the jars alone: the error does not leave
  // setup_app.
  o.handle.resource_dir = []() -> fs::path { throw tw::Error("no resource folder"); };
  EXPECT_TRUE(tw::app::setup_app(std::move(o))->client_jars.empty());
}

TEST_F(Setup, DataDirectoryIsCreatedAbsolute) {
  auto o = options();
  o.data_dir = dir / "a" / "b" / "data";
  auto app = tw::app::setup_app(std::move(o));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "data"));
  EXPECT_EQ(app->data_root, dir / "a" / "b" / "data");
  EXPECT_TRUE(app->data_root.is_absolute());

  tw::test::TempDir cwd;
  const fs::path old = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after the setup.
  // The checks that follow then also show that the relative path was resolved during the setup and
  // not later.
  fs::current_path(cwd.path());
  auto rel = options();
  rel.data_dir = "rel/data";
  auto relative = tw::app::setup_app(std::move(rel));
  fs::current_path(old);
  EXPECT_EQ(relative->data_root, cwd / "rel/data");
  EXPECT_TRUE(fs::is_directory(cwd / "rel/data"));
}

// The data folder from the environment with a "/" at its end (or "//",
// "/./") is taken in its plain spelling, so the first write into one of its
// places still sweeps what an ended run left there.
TEST_F(Setup, ADataFolderSpelledWithATrailingSlashIsStillSwept) {
  for (const std::string tail : {"/", "//", "/./"}) {
    tw::test::TempDir data;
    const fs::path versions = data / "versions" / "1.21.1";
    // The name carries the id of a process that is no longer running, which marks the file as the
    // leftover of an ended run.
    const std::string stale = fmt::format(".1.21.1.json.{}-0.part", tw::test::dead_pid());
    tw::test::write_file(versions / stale, "half");
    tw::test::ScopedEnv env("TARNWICK_DATA", data.path().native() + tail);
    auto o = options();
    // With no folder in the options, the setup falls back to the environment variable set above.
    o.data_dir.reset();
    auto app = tw::app::setup_app(std::move(o));
    EXPECT_EQ(app->data_root.native(), data.path().native()) << tail;
    tw::files::AtomicFile::create(app->data_root / "versions" / "1.21.1" / "1.21.1.json").commit();
    EXPECT_FALSE(fs::exists(versions / stale)) << tail;
    // This state is reached through a free function and outlives the app, so it is cleared before
    // the next pass uses another folder.
    tw::files::temporary_sweep().set_locked_data_folder(std::nullopt);
  }
}

TEST_F(Setup, DataDirectoryBeneathAFileFails) {
  tw::test::write_file(dir / "file", "x");
  auto o = options();
  // A regular file stands where a parent folder is needed, so creating the data folder fails
  // before any hook is called.
  o.data_dir = dir / "file" / "data";
  try {
    tw::app::setup_app(std::move(o));
    ADD_FAILURE() << "no error";
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "Not a directory");
  }
  EXPECT_TRUE(hooks->warm_delays.empty());
}

TEST_F(Setup, ArgumentFileOfALauncherKilledMidLaunchIsGoneAfterTheNextStart) {
  tw::test::LaunchFixture f;
  f.script("exit 0\n");
  // The child sends one byte through this pipe once the launch command is built, so the parent
  // kills it at a known point and not after a guessed delay.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    // The launcher: writes its argument file and starts the game, then is
    // killed before the game's first lines would let it remove the file.
    ::close(ready[0]);
    try {
      // The result stays in scope while the child waits, so its destructor cannot tidy anything up
      // before the kill.
      auto game = tw::launch::build_launch_command(f.data.path(), f.inst, f.options);
      const char started = 1;
      if (::write(ready[1], &started, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    } catch (...) {
      ::_exit(1);
    }
  }
  ::close(ready[1]);
  char started = 0;
  // The parent has closed its own write end, so a child that fails and exits gives end of file
  // here, and the read returns 0 instead of blocking for good.
  const bool launched = ::read(ready[0], &started, 1) == 1;
  ::close(ready[0]);
  ::kill(launcher, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
  ASSERT_TRUE(launched) << "the launch failed";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // The killed launcher's is the one file there, named by its run.
  fs::path left;
  const std::string prefix = "launch-";
  for (const auto& e : fs::directory_iterator(f.inst / ".cache")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".args")) left = e.path();
  }
  ASSERT_FALSE(left.empty()) << "no argument file of the killed launcher";
  ASSERT_TRUE(fs::is_regular_file(left));
  EXPECT_NE(tw::test::read_file(left).find("SECRET-TOKEN-123"), std::string::npos);

  // The setup leaves the sweep for after the window is up.
  auto o = options();
  o.data_dir = f.data.path();
  auto app = tw::app::setup_app(std::move(o));
  EXPECT_TRUE(fs::is_regular_file(left));
  tw::app::sweep_startup_leftovers(f.data.path(), {});
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
  EXPECT_EQ(fs::directory_iterator(f.inst / ".cache"), fs::directory_iterator());
}

// A launcher killed while it made the sealing key left the key's temporary
// in the user's key folder, outside the data folder: the start-up sweep
// takes it, and leaves the key and a temporary of this run.
TEST_F(Setup, TheStartUpSweepTakesAKilledRunsKeyTemporary) {
  const tw::test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  const fs::path keys = dir / "config" / "tarnwick";
  // Picks a token sure to differ from this run's: if this run happens to have the one ending in
  // ff, the one ending in fe is used.
  const std::string other =
      tw::files::run_token() == "tw00000000000000ff" ? "tw00000000000000fe" : "tw00000000000000ff";
  const fs::path killed = keys / (".accounts.key." + other + "-0.part");
  const fs::path own = keys / (".accounts.key." + std::string(tw::files::run_token()) + "-5.part");
  tw::test::write_file(killed, "half a key");
  tw::test::write_file(own, "this run's");
  tw::test::write_file(keys / "accounts.key", std::string(32, 'k'));
  fs::create_directories(dir / "data");
  tw::app::sweep_startup_leftovers(dir / "data", {});
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_EQ(tw::test::read_file(own), "this run's");
  EXPECT_EQ(tw::test::read_file(keys / "accounts.key"), std::string(32, 'k'));
}

// A launcher killed half-way through installing an update: the next start
// finishes the swap before it reads its own files, and the package the
// killed one downloaded is gone.
TEST_F(Setup, AnInstallKilledHalfWayIsFinishedByTheNextStart) {
  const fs::path install = dir / "install";
  tw::test::write_file(install / "tarnwick-launcher", "old program");
  fs::permissions(install / "tarnwick-launcher", fs::perms::owner_all);
  tw::test::write_file(install / "resources/old.txt", "old");
  const fs::path package = dir / "package.tar.gz";
  tw::test::write_tar_gz(package, {tw::test::TarEntry::file("tarnwick-launcher", "new program", 0755),
                                   tw::test::TarEntry::file("resources/new.txt", "new")});
  const tw::update::Installation at{install, install / "tarnwick-launcher", {}};
  const fs::path cache = dir / "data" / "cache";
  fs::create_directories(cache);

  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    try {
      const fs::path own = tw::update::package_file(cache);
      fs::copy_file(package, own);
      // Killed once the new resources are in, before the program follows.
      bool resources_in = false;
      // The flag is tested before it is updated, so the kill comes one callback after the first
      // that sees new.txt. If no kill happens, the child reaches _exit(1) and the WIFSIGNALED
      // check below fails.
      tw::update::replace_installation(own, at, [&](int) {
        if (resources_in) ::kill(::getpid(), SIGKILL);
        resources_in = fs::exists(install / "resources/new.txt");
      });
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Confirms the half-way state: the new resources are in while the program is still the old one.
  ASSERT_EQ(tw::test::read_file(install / "tarnwick-launcher"), "old program");

  auto o = options();
  o.services.installation = [at] { return at; };
  auto app = tw::app::setup_app(std::move(o));
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(install)) names.push_back(fs::relative(e.path(), install).string());
  // Directory iteration has no fixed order. The exact list also shows that old.txt and any working
  // files of the swap are gone.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"resources", "resources/new.txt", "tarnwick-launcher"}));
  EXPECT_EQ(tw::test::read_file(install / "tarnwick-launcher"), "new program");
  EXPECT_TRUE(fs::is_empty(cache));
}

// setup_app wires one launcher with the launch's own steps: the in-game
// link is a real socket with its secret, the account is the store's, and
// every command reads the same one.
TEST_F(Setup, WiresOneLauncherWithTheLaunchsOwnSteps) {
  // Declared before the app so that it is destroyed after it, as the launcher keeps a pointer to
  // it.
  tw::async::Runtime runtime{1, 1};
  auto o = options();
  o.handle.runtime = &runtime;
  auto app = tw::app::setup_app(std::move(o));
  const tw::launch::Launcher& launcher = tw::app::launcher_of(*app);
  EXPECT_EQ(&tw::app::launcher_of(*app), &launcher);
  EXPECT_EQ(launcher.runtime, &runtime);

  // The warm game's own step, in core: nothing is warm yet, so there is
  // nothing to end or hand over.
  ASSERT_NE(launcher.steps, nullptr);
  const tw::launch::WarmStep& warm = launcher.steps->warm;
  // Calling an empty std::function throws, so all three are checked before two of them are called.
  ASSERT_TRUE(warm.stop && warm.show && warm.schedule);
  EXPECT_FALSE(warm.stop(launcher));
  EXPECT_FALSE(warm.show(launcher, "inst"));

  const tw::launch::LaunchServices& services = launcher.steps->services;
  std::optional<tw::app::ClientPipe> pipe = services.open_link("inst");
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(fs::is_socket(pipe->name)) << pipe->name;
  EXPECT_EQ(pipe->secret.size(), 64u);

  const tw::launch::AccountStep account_step(services.accounts, services.sign_in);
  auto player = [&] { return tw::test::run_awaitable(runtime, account_step.player(app->launcher_settings)); };
  EXPECT_EQ(player().access_token, "0");  // nobody signed in: offline
  auto store = std::make_shared<tw::auth::Store>();
  // 86,400,000 ms is 24 hours, so the stored token is still valid when the account is read and can
  // be used as it stands.
  const auto far = static_cast<std::uint64_t>(tw::system_clock().unix_ms()) + 86'400'000;
  store->accounts.push_back({"0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5", "Alex", std::nullopt, "refresh", "mc-token", far});
  store->active = "0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5";
  // The store is replaced after account_step was built, so the second call to player shows that
  // the step looks at the app's current store each time and keeps no earlier answer.
  app->account_store.set(store);
  const tw::launch::LaunchAccount account = player();
  EXPECT_EQ(account.name, "Alex");
  EXPECT_EQ(account.access_token, "mc-token");
}
