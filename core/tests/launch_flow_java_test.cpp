/*
 * Checks the decisions a launch takes before the command is built: which Java to use, whether a
 * feature needs the client, and which window mode applies. choose_launch_java is a coroutine, so
 * run_awaitable drives it to its end, with Installer in place of the download. The remaining tests
 * call plain functions that depend only on their arguments.
 */
#include "launch/flow.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/error.hpp"
#include "support/fixtures.hpp"
#include "support/launch_fixture.hpp"
#include "support/run_awaitable.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

// Stands in for the Java download and notes each major version asked for. The function from fn()
// keeps a pointer to this object, so the object has to outlive the coroutine run.
struct Installer {
  std::optional<fs::path> gives;  // none: the install fails
  std::vector<std::uint32_t> asked;

  JavaInstaller fn() {
    return [this](std::uint32_t major) -> asio::awaitable<version::JavaInstall> {
      // Noted before the failure below, so a refused download still counts as asked.
      asked.push_back(major);
      if (!gives) throw Error("download refused");
      co_return version::JavaInstall{*gives, "25.0.1"};
    };
  }
};

TEST(LaunchFlowJava, OverrideFastJavaAndOwnVersionDecideTheJava) {
  struct Case {
    const char* name;
    bool override_set;
    bool fast_java;
    std::optional<std::string> own_version;  // none: instance.json unreadable
    bool jdk25_installed;
    bool install_works;
    enum { none, override_path, installed_jdk, downloaded } want;
    bool asks_install;
  };
  // The order of the checks: an override wins, then fast Java must be on, then the instance's own
  // Java must not already be 25, then an installed 25 is taken, and only then is one installed. An
  // unreadable description does not stop this, and a failed install gives no choice instead of an
  // error.
  const std::vector<Case> cases = {
      {"override wins over fast Java", true, true, "21.0.7", true, true, Case::override_path, false},
      {"no fast Java", false, false, "21.0.7", true, true, Case::none, false},
      {"own Java is already 25", false, true, "25.0.1", true, true, Case::none, false},
      {"installed 25 is used", false, true, "21.0.7", true, true, Case::installed_jdk, false},
      {"unreadable description installs 25", false, true, std::nullopt, false, true, Case::downloaded, true},
      {"failed install keeps own Java", false, true, "21.0.7", false, false, Case::none, true},
  };
  asio::thread_pool pool(1);
  // Runs each case twice, without a pool and with one, since the answer must not depend on where
  // the reading happens. The cast gives both list elements the same type, which the braced list
  // needs.
  for (const auto& c : cases) for (asio::thread_pool* on : {static_cast<asio::thread_pool*>(nullptr), &pool}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(on ? "read on the pool" : "read in place");
    test::LaunchFixture fx;
    if (c.own_version) {
      fx.spec.java_version = *c.own_version;
      fx.write_spec();
    } else {
      fs::remove(fx.inst / "instance.json");
    }
    fs::path jdk25;
    if (c.jdk25_installed)
      jdk25 = test::make_java_home(fx.data / "runtimes" / "temurin-jdk-25.0.1+9", true, "25.0.1");
    instance::InstanceMeta meta;
    meta.fast_java = c.fast_java;
    const fs::path override_exe = fx.data / "elsewhere" / "bin" / "java";
    if (c.override_set) meta.java_override = override_exe;
    Installer installer;
    if (c.install_works) installer.gives = fx.data / "runtimes" / "temurin-25" / "bin" / "java";

    // The temporary from fn() lives until this whole statement is done, so it is still there while
    // the coroutine runs.
    auto got = test::run_awaitable(choose_launch_java(meta, fx.data.path(), fx.inst, installer.fn(), on));

    switch (c.want) {
      case Case::none: EXPECT_EQ(got, std::nullopt); break;
      case Case::override_path: EXPECT_EQ(got, override_exe); break;
      case Case::installed_jdk:
        ASSERT_TRUE(got);
        // Compares the files themselves, because a path found by searching may be spelled
        // differently.
        EXPECT_TRUE(fs::equivalent(*got, jdk25));
        break;
      case Case::downloaded: EXPECT_EQ(got, installer.gives); break;
    }
    // Comparing the whole list also catches a second request or a wrong major.
    EXPECT_EQ(installer.asked, c.asks_install ? std::vector<std::uint32_t>{25} : std::vector<std::uint32_t>{});
  }
}

TEST(LaunchFlowRefusal, ClientOnlyFeaturesAreRefusedWithoutTheClient) {
  EXPECT_EQ(client_refusal(true, false, false), kBenchNeedsClient);
  EXPECT_EQ(client_refusal(false, true, false), kInstantNeedsClient);
  // The last argument says whether the client is there; with it neither feature is refused.
  EXPECT_EQ(client_refusal(true, false, true), std::nullopt);
  EXPECT_EQ(client_refusal(false, true, true), std::nullopt);
  EXPECT_EQ(client_refusal(false, false, false), std::nullopt);
}

TEST(LaunchFlowRefusal, BorderlessRuleLooksAtTheModeAndAOneDotVersion) {
  EXPECT_TRUE(borderless_needs_client("borderless", "1.21.4"));
  // The prefix "1." is enough, while "1" lacks the dot and "26.1" starts differently. The mode is
  // compared with its exact case.
  EXPECT_TRUE(borderless_needs_client("borderless", "1."));
  EXPECT_FALSE(borderless_needs_client("borderless", "1"));
  EXPECT_FALSE(borderless_needs_client("borderless", "26.1"));
  EXPECT_FALSE(borderless_needs_client("Borderless", "1.21.4"));
  EXPECT_FALSE(borderless_needs_client("fullscreen", "1.21.4"));

  instance::InstanceMeta meta;
  meta.window_mode = "borderless";
  // Only the flag turns borderless into windowed; the stored mode itself is not changed, as the
  // next line shows.
  EXPECT_EQ(effective_window_mode(meta, true), "windowed");
  EXPECT_EQ(effective_window_mode(meta, false), "borderless");
}

}  // namespace
}  // namespace tw::launch
