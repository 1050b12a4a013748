// The environment step: the game runs on the high-performance GPU when the
// Java that will run is marked fast.

#include "launch/step_environment.hpp"

#include <filesystem>
#include <optional>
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

TEST(LaunchStepEnvironment, AJavaMarkedFastRunsOnTheHighPerformanceGpu) {
  test::LaunchFixture fx;  // its description names fx.java
  // Moves the preference file into the fixture's directory; the cases below remove and rewrite
  // that file, which must not happen to the user's own.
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
  // A chosen Java takes precedence over the description's: row two marks only `fx.java` and gets
  // nothing, while row three chooses none, falls back to `fx.java` and gets the variable.
  const std::vector<Case> cases = {
      {"the chosen Java, marked", chosen, chosen, fx.inst, true},
      {"the chosen Java, another marked", chosen, fx.java, fx.inst, false},
      {"the description's Java, marked", std::nullopt, fx.java, fx.inst, true},
      {"no description to read", std::nullopt, fx.java, fx.data / "instances" / "none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's mark, so that the single entry written next is the only one in
    // play.
    fs::remove(gpu::user_preference_file());
    gpu::write_gpu_preference(gpu::user_preference_file(), c.marked.string(), gpu::kFastValue);
    const EnvVars env = test::run_awaitable(runtime, gpu_offload_env(c.dir, c.java, runtime.blocking()));
    bool prime = false;
    for (const auto& [name, value] : env) prime = prime || (name == "DRI_PRIME" && value == "1");
    EXPECT_EQ(prime, c.want_prime);
    // A Java that is not marked must leave the game's environment untouched, so variables other
    // than `DRI_PRIME` are ruled out as well.
    if (!c.want_prime) {
      EXPECT_TRUE(env.empty());
    }
  }
}

}  // namespace
}  // namespace tw::launch
