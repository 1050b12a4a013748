// The game lifecycle wired to the application: the launcher of a command
// reads the account store and the settings of App, and its report reaches
// the window.

#include "commands/launch/wiring.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "auth/store.hpp"
#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "fake_window.hpp"
#include "instance/meta.hpp"
#include "launch/game_watch.hpp"
#include "launch/play.hpp"
#include "launch/report.hpp"
#include "launch/step_account.hpp"
#include "launch/step_list.hpp"
#include "launch/step_warm.hpp"
#include "version/java_source.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/run_to_end.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `with_steps`: wired with the launcher's own steps, else with none.
struct WiringRig {
  test::TempDir data;
  async::Runtime runtime{2, 1};
  test::RecordingSink sink;
  test::FakeWindow window;
  AppHandle handle{&sink, &runtime, [] { return fs::path("/nonexistent"); }, &window};
  App app{data.path(), files::Settings{}, {}, std::make_shared<http::HttpClient>(http::http_client())};
  explicit WiringRig(bool with_steps = true) {
    wire_launcher(app, handle, with_steps ? launch::launch_steps(launch_services(app, handle)) : nullptr);
  }
};

TEST(LaunchFingerprint, InstanceAccountThemeAndRecord) {
  WiringRig w;
  auto meta = instance::new_instance_meta("inst", "Inst", "1.21.4", "0.16.9", "none", 4096, std::nullopt);
  auto fingerprint = [&] { return launch::launch_fingerprint(launcher_of(w.app), "inst", meta); };
  EXPECT_EQ(fingerprint(), "inst||system|" + instance::instance_meta_compact(meta));
  auto store = std::make_shared<auth::Store>();
  store->accounts.push_back({"u-1", "Alex", std::nullopt, "r", "t", 0});
  store->active = "u-2";
  w.app.account_store.set(store);
  const auto none_active = fingerprint();
  EXPECT_EQ(none_active.substr(0, 14), "inst||system|{");
  store->active = "u-1";
  const auto a = fingerprint();
  EXPECT_EQ(a.substr(0, 17), "inst|u-1|system|{");
  EXPECT_EQ(a.find(' '), std::string::npos);
  EXPECT_EQ(fingerprint(), a);
  w.app.launcher_settings.with([](files::Settings& s) { s.theme = "dark"; });
  const auto b = fingerprint();
  EXPECT_NE(b, a);
  meta.playtime_ms += 1;
  EXPECT_NE(fingerprint(), b);
}

// An App wired without steps neither plays nor warms a game: no launch runs,
// and no link is opened behind the test's back.
TEST(LaunchWiring, WithoutStepsTheLaunchHasNoLink) {
  WiringRig w(false);
  const launch::Launcher& l = launcher_of(w.app);
  EXPECT_EQ(l.steps, nullptr);
  EXPECT_FALSE(launch::stop_warm_game(l));
  EXPECT_NE(test::run_to_end(w.runtime, launch::run_launch(l, "inst", {}, false, false), 20s), "");
  EXPECT_EQ(w.app.games.client_link("inst"), nullptr);
}

// The warm game the commands reach through `Services::warm` is the
// launcher's own warm step: a stop or a warm-up asked from outside a launch
// goes where a launch's own goes.
TEST(LaunchWiring, TheWarmHooksGoThroughTheLaunchersWarmStep) {
  test::TempDir data;
  async::Runtime runtime{2, 1};
  test::RecordingSink sink;
  AppHandle handle{&sink, &runtime, [] { return fs::path("/nonexistent"); }};
  App app{data.path(), files::Settings{}, {}, std::make_shared<http::HttpClient>(http::http_client())};
  int stops = 0;
  std::vector<std::uint64_t> delays;
  std::shared_ptr<launch::LaunchSteps> steps = launch::launch_steps(launch_services(app, handle));
  steps->warm.stop = [&](const launch::Launcher&) {
    ++stops;
    return true;
  };
  steps->warm.schedule = [&](const launch::Launcher&, std::uint64_t delay_ms) { delays.push_back(delay_ms); };
  wire_launcher(app, handle, std::move(steps));

  WarmGameHooks hooks;
  EXPECT_TRUE(hooks.stop_instant_game(app));
  hooks.schedule_instant_warm(CommandContext{app, handle}, 1234);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(delays, std::vector<std::uint64_t>{1234});
}

// Each step the launcher's own wiring builds reaches the App's service: the
// catalogue, Adoptium, the version manifest and the sign-in chain at the
// App's addresses, set after the steps were built, over its HTTP client.
TEST(LaunchWiring, EachStepReachesTheAppsOwnService) {
  WiringRig w;
  test::FakeHttpServer server;  // unrouted: every request is answered 404
  w.app.endpoints.modrinth = server.url("/modrinth");
  w.app.endpoints.adoptium = server.url("/adoptium");
  w.app.endpoints.version_manifest = server.url("/manifest.json");
  w.app.endpoints.microsoft_login = server.url("/login");
  const launch::LaunchServices& services = launcher_of(w.app).steps->services;

  const fs::path dir = files::instance_dir(w.app.data_root, "inst");
  auto meta = instance::new_instance_meta("inst", "Inst", "1.21.4", "0.16.9", "none", 4096, std::nullopt);
  meta.tarnwick_client = true;
  fs::create_directories(dir / "mods");
  instance::write_instance_meta(dir, meta);
  const fs::path jar = w.data / "tarnwick-client-1.21.4.jar";
  test::write_file(jar, "client jar");
  auto store = std::make_shared<auth::Store>();
  store->accounts.push_back({"u-1", "Alex", std::nullopt, "refresh", "old-token", 0});  // due for renewal
  store->active = "u-1";
  w.app.account_store.set(store);

  struct Case {
    const char* step;
    std::function<asio::awaitable<void>()> run;
    std::string path;  // where its first request goes
  };
  const std::vector<Case> cases = {
      {"content sync",
       [&]() -> asio::awaitable<void> {
         instance::InstanceMeta m = meta;
         co_await services.sync_mods(dir, m, jar);
       },
       "/modrinth/"},
      {"account",
       [&]() -> asio::awaitable<void> {
         co_await launch::AccountStep(services.accounts, services.sign_in).player(w.app.launcher_settings);
       },
       "/login/"},
      {"Java", [&]() -> asio::awaitable<void> { co_await services.install_java(25); }, "/adoptium/"},
      {"repair", [&]() -> asio::awaitable<void> { co_await services.repair(dir); }, "/manifest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    server.clear_requests();
    EXPECT_NE(test::run_to_end(w.runtime, c.run(), 20s), "");
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().path.rfind(c.path, 0), 0u) << requests.front().path;
  }
  EXPECT_EQ(launch::active_uuid(services.accounts), "u-1");
}

// Only a window a launch minimised comes back when the last game ends, and
// only once.
TEST(LaunchReport, TheWindowComesBackOnlyAfterALaunchMinimisedIt) {
  WiringRig w;
  auto report = launcher_of(w.app).report;
  report->restore_window();
  EXPECT_EQ(w.window.restores.load(), 0);
  EXPECT_TRUE(w.window.low_memory.empty());

  report->minimize_for_launch();
  EXPECT_TRUE(w.window.minimized);
  EXPECT_TRUE(w.app.minimized_by_launch);
  report->restore_window();
  report->restore_window();
  EXPECT_EQ(w.window.restores.load(), 1);
  EXPECT_EQ(w.window.low_memory, (std::vector<bool>{true, false}));
  EXPECT_FALSE(w.app.minimized_by_launch);

  // The player's setting keeps the window where it is.
  w.app.launcher_settings.with([](files::Settings& s) { s.minimize_on_play = false; });
  report->minimize_for_launch();
  EXPECT_FALSE(w.window.minimized);
  EXPECT_FALSE(w.app.minimized_by_launch);
}

}  // namespace
}  // namespace tw::app
