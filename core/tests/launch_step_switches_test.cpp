// The switches step: with the in-game client the switches carry the active
// cape and the theme (the desktop asked only when the setting leaves it
// open).

#include "launch/step_switches.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

// Every case builds a fresh data folder, runtime and settings, and compares the whole list in
// order, so an extra, missing or moved switch fails it.
TEST(LaunchStepSwitches, TheClientsSwitchesTakeTheCapeAndTheTheme) {
  struct Case {
    const char* name;
    bool client;
    std::string theme;  // the setting
    bool cape;
    std::vector<std::string> want;  // after "-Dtarnwick.fpsBoost=false"; all of them without the client
    int want_probes;
  };
  // The first case has a cape and an open theme on purpose: without a client jar neither may add a
  // switch or cause a probe.
  const std::vector<Case> cases = {
      {"no client", false, "system", true, {}, 0},
      {"the desktop's theme", true, "system", false, {"-Dtarnwick.theme=light"}, 1},
      {"the setting's theme", true, "oled", false, {"-Dtarnwick.theme=oled"}, 0},
      {"a cape", true, "dark", true, {"-Dtarnwick.cape=@cape", "-Dtarnwick.cape.frameMs=120", "-Dtarnwick.theme=dark"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    async::Runtime runtime{1, 1};
    const fs::path cape = data / "skins" / "cape-c0ffee.png";
    if (c.cape) {
      // The record's id leads to the picture's file name: "c0ffee" gives skins/cape-c0ffee.png,
      // and its frame_ms of 120 comes out as frameMs=120.
      test::write_file(data / "skins" / "library.json",
                       R"({"capes":[{"id":"c0ffee","name":"C","added_ms":1,"frame_ms":120}],"active_cape":"c0ffee"})");
      test::write_file(cape, "png");
    }
    Guarded<files::Settings> settings;
    settings.with([&](files::Settings& s) { s.theme = c.theme; });
    int probes = 0;
    SwitchesStep step;
    // The probe says light, which no case sets itself, so theme=light can only have come from the
    // desktop.
    step.prefers_light_theme = [&] {
      ++probes;
      return true;
    };
    ClientSwitches wanted{.mode = "windowed", .minecraft = "1.21.4"};
    const fs::path jar = data / "client.jar";
    if (c.client) wanted.client_jar = jar;

    auto got = test::run_awaitable(runtime, step.switches(wanted, settings, data.path(), runtime.blocking()));
    std::vector<std::string> want;
    if (c.client) want = {"-Dfabric.addMods=" + jar.string(), "-Dtarnwick.fpsBoost=false"};
    // The temporary folder's path is not known when the table is made, so "@cape" there is swapped
    // for the real path here.
    for (auto w : c.want) want.push_back(w == "-Dtarnwick.cape=@cape" ? "-Dtarnwick.cape=" + cape.string() : w);
    EXPECT_EQ(got, want);
    EXPECT_EQ(probes, c.want_probes);
  }
}

}  // namespace
}  // namespace tw::launch
