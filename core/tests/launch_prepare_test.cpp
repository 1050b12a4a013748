/*
 * Exercises two helpers that ready a game start. `start_with_repair` runs a start and, when it
 * fails because installed files changed, runs a repair and starts a second time; `client_switches`
 * turns a `ClientSwitches` record into an ordered list of Java arguments. The first test feeds
 * scripted failures through coroutine callbacks and counts the calls, so it pins how often things
 * run as well as the outcome. The second compares whole vectors, so the order of the switches
 * counts too.
 */
#include "launch/prepare.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "launch/flow.hpp"
#include "files/data_dir.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace tw::launch {
namespace {

// Wraps the error without throwing it. The kind defaults to `other`, so a case has to name
// `install_changed` explicitly to qualify for a repair.
std::exception_ptr failure(std::string text, ErrorKind kind = ErrorKind::other) {
  return std::make_exception_ptr(Error(std::move(text), kind));
}

// An exception_ptr cannot be read directly, so it is rethrown and the text taken from the
// exception in flight. The pointer must not be null, since rethrowing a null one is undefined.
std::string text_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (...) {
    return current_error_text();
  }
}

TEST(LaunchStart, OneRepairOnlyForChangedInstalledFiles) {
  struct Case {
    const char* name;
    std::vector<std::exception_ptr> starts;  // each start's failure; null: it starts
    std::exception_ptr repair;               // the repair's failure
    int want_starts;
    int want_repairs;
    std::string want_error;  // "" for a started game
  };
  const auto changed = [] { return failure("a.jar changed since install; run install again", ErrorKind::install_changed); };
  // In the third row start 0 fails as changed, the repair succeeds, and start 1 fails the same
  // way: 2 starts, 1 repair, and the second failure is returned. The last row has "run install
  // again" in its text but the kind `other`, so the decision must rest on the kind.
  const std::vector<Case> cases = {
      {"starts at once", {nullptr}, nullptr, 1, 0, ""},
      {"repaired, then starts", {changed(), nullptr}, nullptr, 2, 1, ""},
      {"repaired, still changed: the second answer is final", {changed(), changed()}, nullptr, 2, 1,
       "a.jar changed since install; run install again"},
      {"the repair fails", {changed()}, failure("no network"), 1, 1,
       "Game files changed and the automatic repair failed; try Repair in the instance settings: no network"},
      {"the words alone are no reason", {failure("start /run install again/java: No such file or directory")},
       nullptr, 1, 0, "start /run install again/java: No such file or directory"},
  };
  for (const auto& c : cases) {
    int starts = 0;
    int repairs = 0;
    StartJava start = [&]() -> asio::awaitable<StartAttempt> {
      StartAttempt a;
      // The post-increment reads entry 0 on the first call and leaves `starts` equal to the number
      // of calls. A start beyond the scripted ones makes `at` throw instead of reading past the
      // end.
      const std::exception_ptr e = c.starts.at(static_cast<std::size_t>(starts++));
      if (e) {
        // A failed start travels inside the result, while a failed repair is thrown; the helper
        // has to bring both back as `got.error`.
        a.error = e;
      } else {
        a.game.emplace();
      }
      co_return a;
    };
    RepairInstall repair = [&]() -> asio::awaitable<void> {
      ++repairs;
      if (c.repair) std::rethrow_exception(c.repair);
      co_return;
    };
    StartAttempt got = test::run_awaitable(start_with_repair(start, repair));
    EXPECT_EQ(starts, c.want_starts) << c.name;
    EXPECT_EQ(repairs, c.want_repairs) << c.name;
    if (c.want_error.empty()) {
      EXPECT_TRUE(got.game.has_value()) << c.name;
      EXPECT_FALSE(got.error) << c.name;
    } else {
      EXPECT_FALSE(got.game.has_value()) << c.name;
      // Stops here on a null error, because the next check would rethrow it.
      ASSERT_TRUE(got.error) << c.name;
      EXPECT_EQ(text_of(got.error), c.want_error) << c.name;
    }
  }
}

TEST(LaunchSwitches, FollowClientModeVersionAndStart) {
  ClientSwitches base{.mode = "windowed", .minecraft = "1.21.4", .parent_pid = 42};
  // The parent process id is set but yields no switch by itself; a windowed start without the
  // client adds nothing.
  EXPECT_EQ(client_switches(base), std::vector<std::string>{});

  ClientSwitches client = base;
  client.client_jar = "/res/client/tarnwick-client-1.21.4.jar";
  client.fps_boost = true;
  client.cape_image = "/data/skins/capes/c.png";
  client.cape_frame_ms = 120;
  client.theme = "oled";
  client.instant = true;
  client.bench = true;
  EXPECT_EQ(client_switches(client),
            (std::vector<std::string>{"-Dtarnwick.instant=true", "-Dtarnwick.instant.parent=42",
                                      "-Dfabric.addMods=/res/client/tarnwick-client-1.21.4.jar",
                                      "-Dtarnwick.fpsBoost=true", "-Dtarnwick.cape=/data/skins/capes/c.png",
                                      "-Dtarnwick.cape.frameMs=120", "-Dtarnwick.theme=oled",
                                      "-Dtarnwick.fpsbench=true"}));

  ClientSwitches borderless = base;
  borderless.mode = "borderless";
  // Borderless mode needs the client jar, so the same record throws here and is accepted once the
  // jar is set below.
  EXPECT_EQ(test::error_of([&] { client_switches(borderless); }), std::string(kBorderlessNeedsClient));
  borderless.client_jar = "/c.jar";
  borderless.theme = "dark";
  // `fps_boost` was left unset, yet it is spelled out as false, not dropped. The parent id 42
  // stays out because `instant` is off.
  EXPECT_EQ(client_switches(borderless),
            (std::vector<std::string>{"-Dtarnwick.borderless=true", "-Dfabric.addMods=/c.jar",
                                      "-Dtarnwick.fpsBoost=false", "-Dtarnwick.theme=dark"}));
}

}  // namespace
}  // namespace tw::launch
