// The game lifecycle wired to the application: the launcher of a command
// reads the account store and the settings of App, and its report reaches
// the window.

#include "commands/launch/wiring.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/store.hpp"
#include "fake_window.hpp"
#include "instance/meta.hpp"
#include "launch/game_watch.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

struct WiringRig {
  test::TempDir data;
  async::Runtime runtime{1, 1};
  test::RecordingSink sink;
  test::FakeWindow window;
  AppHandle handle{&sink, &runtime, [] { return fs::path("/nonexistent"); }, &window};
  App app{data.path(), files::Settings{}};
  WiringRig() { wire_launcher(app, handle); }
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

// An App built with no launch parts has no link: the game goes without one
// instead of the launcher opening one behind the test's back.
TEST(LaunchWiring, WithoutALinkPartTheLaunchHasNoLink) {
  WiringRig w;
  EXPECT_EQ(launcher_of(w.app).steps.open_client_link("inst"), std::nullopt);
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
