// The command-line step: with the in-game client the switches carry the
// active cape and the theme (the desktop asked only when the setting leaves
// it open); the game runs on the high-performance GPU when the Java that
// will run is marked fast.

#include "launch/step_command.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "gpu/preference.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"
#include "support/launch_fixture.hpp"
#include "support/run_awaitable.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

TEST(LaunchStepCommand, TheClientsSwitchesTakeTheCapeAndTheTheme) {
  struct Case {
    const char* name;
    bool client;
    std::string theme;  // the setting
    bool cape;
    std::vector<std::string> want;  // after "-Dtarnwick.fpsBoost=false"; all of them without the client
    int want_probes;
  };
  // The first row has both a cape and an open theme, yet expects no switches and no probe, since
  // both belong to the client. In the second, "system" leads to one probe, whose answer of true
  // becomes "light".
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
    // The file name carries the id that library.json gives as the active cape, c0ffee; the two
    // have to agree for the cape to be found.
    const fs::path cape = data / "skins" / "cape-c0ffee.png";
    if (c.cape) {
      test::write_file(data / "skins" / "library.json",
                       R"({"capes":[{"id":"c0ffee","name":"C","added_ms":1,"frame_ms":120}],"active_cape":"c0ffee"})");
      test::write_file(cape, "png");
    }
    Guarded<files::Settings> settings;
    settings.with([&](files::Settings& s) { s.theme = c.theme; });
    int probes = 0;
    CommandLineStep step;
    // Counts the calls, so a fixed theme such as "oled" can be shown to leave the desktop unasked.
    step.prefers_light_theme = [&] {
      ++probes;
      return true;
    };
    // Cape and theme are left out on purpose: if they turn up in the result, the step has added
    // them from the settings and the data directory.
    ClientSwitches wanted{.mode = "windowed", .minecraft = "1.21.4"};
    const fs::path jar = data / "client.jar";
    if (c.client) wanted.client_jar = jar;

    auto got = test::run_awaitable(runtime, step.switches(wanted, settings, data.path(), runtime.blocking()));
    std::vector<std::string> want;
    if (c.client) want = {"-Dfabric.addMods=" + jar.string(), "-Dtarnwick.fpsBoost=false"};
    // The temporary directory is known only at run time, so the table writes "@cape" and the real
    // path is put in here; other switches are copied unchanged.
    for (auto w : c.want) want.push_back(w == "-Dtarnwick.cape=@cape" ? "-Dtarnwick.cape=" + cape.string() : w);
    EXPECT_EQ(got, want);
    EXPECT_EQ(probes, c.want_probes);
  }
}

TEST(LaunchStepCommand, AJavaMarkedFastRunsOnTheHighPerformanceGpu) {
  test::LaunchFixture fx;  // its description names fx.java
  // Has to be in place before the first call to `user_preference_file`, so that the marks are
  // written under the temporary directory and not in the user's own configuration.
  test::ScopedEnv config{"XDG_CONFIG_HOME", (fx.data / "config").string()};
  test::ScopedEnv no_prime{"DRI_PRIME", std::nullopt};
  async::Runtime runtime{1, 1};
  const fs::path chosen = test::make_java_home(fx.data / "runtimes" / "temurin-jdk-25", true, "25.0.1");
  struct Case {
    const char* name;
    std::optional<fs::path> java;  // the chosen one; none for the description's
    fs::path marked;
    fs::path dir;
    bool want_prime;
  };
  // The mark counts only for the Java that will run. In the second row `chosen` runs while
  // `fx.java` is marked, so nothing is set. In the last, no Java is chosen and the directory has
  // no description, so the mark on `fx.java` cannot be matched to anything.
  const std::vector<Case> cases = {
      {"the chosen Java, marked", chosen, chosen, fx.inst, true},
      {"the chosen Java, another marked", chosen, fx.java, fx.inst, false},
      {"the description's Java, marked", std::nullopt, fx.java, fx.inst, true},
      {"no description to read", std::nullopt, fx.java, fx.data / "instances" / "none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file, so a mark from the case before cannot decide this one.
    // Removing a file that does not exist is no error, which covers the first pass.
    fs::remove(gpu::user_preference_file());
    gpu::write_gpu_preference(gpu::user_preference_file(), c.marked.string(), gpu::kFastValue);
    const EnvVars env = test::run_awaitable(runtime, gpu_offload_env(c.dir, c.java, runtime.blocking()));
    bool prime = false;
    for (const auto& [name, value] : env) prime = prime || (name == "DRI_PRIME" && value == "1");
    EXPECT_EQ(prime, c.want_prime);
    // Without a match the whole environment must be empty, which is stricter than lacking
    // `DRI_PRIME=1`.
    if (!c.want_prime) {
      EXPECT_TRUE(env.empty());
    }
  }
}

}  // namespace
}  // namespace tw::launch
