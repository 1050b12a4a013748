// The Java step: the override, the fast Java and the instance's own Java
// decide; with the launcher's own installer a fast Java that is missing is
// asked of Adoptium at the address the endpoints hold when the launch runs,
// and a failed install keeps the instance's Java with a warning.

#include "launch/step_java.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "instance/meta.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/launch_fixture.hpp"
#include "support/run_awaitable.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

// Plays the download and remembers which major versions it was asked for. The function from `fn`
// holds a pointer to this object, so the object has to stay in place until the coroutine has
// finished.
struct Installer {
  std::optional<fs::path> gives;  // none: the install fails
  std::vector<std::uint32_t> asked;

  JavaInstaller fn() {
    return [this](std::uint32_t major) -> asio::awaitable<version::JavaInstall> {
      // Recorded before the failure is thrown, so a refused install still counts as asked.
      asked.push_back(major);
      if (!gives) throw Error("download refused");
      co_return version::JavaInstall{*gives, "25.0.1"};
    };
  }
};

TEST(LaunchStepJava, OverrideFastJavaAndOwnVersionDecideTheJava) {
  struct Case {
    const char* name;
    bool override_set;
    bool fast_java;
    std::optional<std::string> own_version;  // none: instance.json unreadable
    bool jdk25_installed;
    bool install_works;
    // `none` stands for an empty result, which leaves the instance's own Java in use; it does not
    // mean that no Java was found.
    enum { none, override_path, installed_jdk, downloaded } want;
    bool asks_install;
  };
  // The rows follow the order of precedence. The override wins even with 25 installed; without the
  // fast setting nothing is chosen; an own version of 25.0.1 needs no replacement; an installed 25
  // is taken before any download; and only then is the installer asked.
  const std::vector<Case> cases = {
      {"override wins over fast Java", true, true, "21.0.7", true, true, Case::override_path, false},
      {"no fast Java", false, false, "21.0.7", true, true, Case::none, false},
      {"own Java is already 25", false, true, "25.0.1", true, true, Case::none, false},
      {"installed 25 is used", false, true, "21.0.7", true, true, Case::installed_jdk, false},
      {"unreadable description installs 25", false, true, std::nullopt, false, true, Case::downloaded, true},
      {"failed install keeps own Java", false, true, "21.0.7", false, false, Case::none, true},
  };
  asio::thread_pool pool(1);
  // Every case runs twice, without a pool and with one, and must give the same answer. The cast is
  // needed because a bare `nullptr` beside `&pool` would leave the list without a single element
  // type.
  for (const auto& c : cases) for (asio::thread_pool* on : {static_cast<asio::thread_pool*>(nullptr), &pool}) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(on ? "read on the pool" : "read in place");
    test::LaunchFixture fx;
    if (c.own_version) {
      // The fixture's description is written again after the change, since the choice reads the
      // version from disk. The other branch deletes the file, which makes the own version unknown.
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
    // Nothing in this test creates the file at this path, and the override is expected back
    // exactly as given.
    if (c.override_set) meta.java_override = override_exe;
    Installer installer;
    if (c.install_works) installer.gives = fx.data / "runtimes" / "temurin-25" / "bin" / "java";

    auto got = test::run_awaitable(choose_launch_java(meta, fx.data.path(), fx.inst, installer.fn(), on));

    switch (c.want) {
      case Case::none: EXPECT_EQ(got, std::nullopt); break;
      case Case::override_path: EXPECT_EQ(got, override_exe); break;
      case Case::installed_jdk:
        ASSERT_TRUE(got);
        // Compares the files themselves and not the spelling of their paths. Both must exist, and
        // `got` must hold a value, hence the assertion before it.
        EXPECT_TRUE(fs::equivalent(*got, jdk25));
        break;
      case Case::downloaded: EXPECT_EQ(got, installer.gives); break;
    }
    // The exact list is checked: a single request for 25 where an install is due, and none at all
    // in the other cases.
    EXPECT_EQ(installer.asked, c.asks_install ? std::vector<std::uint32_t>{25} : std::vector<std::uint32_t>{});
  }
}

TEST(LaunchStepJava, AMissingFastJavaIsAskedOfAdoptiumAndAFailureKeepsTheOwn) {
  struct Case {
    const char* name;
    bool client;  // an HTTP client to install with
    std::string warning_tail;
    bool asks;  // whether Adoptium hears of it
  };
  // The first row leaves the reason open and checks only the start of the warning; the second also
  // pins how it ends, since a missing client is reported before any request is made.
  const std::vector<Case> cases = {
      {"Adoptium has none", true, "", true},
      {"no HTTP client", false, "the HTTP client is not available\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LaunchFixture fx;  // its own Java is 21: a fast one is wanted
    test::FakeHttpServer adoptium;  // unrouted: every request is answered 404
    async::Runtime runtime{2, 1};
    http::Endpoints endpoints;
    auto client = c.client ? std::make_shared<http::HttpClient>(http::http_client()) : nullptr;
    // The installer gets the address of `endpoints`, not a copy, so it sees the value assigned on
    // the next line. Reading the address while the step is being built would miss the fake server.
    JavaStep step{adoptium_installer(client, &endpoints, &runtime.blocking(), fx.data.path())};
    endpoints.adoptium = adoptium.url("/adoptium");  // after the step was built
    instance::InstanceMeta meta;
    meta.fast_java = true;

    testing::internal::CaptureStderr();
    const auto java = test::run_awaitable(runtime, step.choose(meta, fx.data.path(), fx.inst, runtime.blocking()));
    const std::string warning = testing::internal::GetCapturedStderr();
    // A failed install is not an error for the launch: the result is empty and the reason appears
    // only in the warning.
    EXPECT_EQ(java, std::nullopt);
    EXPECT_EQ(warning.rfind("Java 25 not available, using the instance's Java: ", 0), 0u) << warning;
    if (!c.warning_tail.empty()) {
      EXPECT_TRUE(warning.ends_with(c.warning_tail)) << warning;
    }
    const auto requests = adoptium.requests();
    EXPECT_EQ(!requests.empty(), c.asks);
    // The prefix shows that requests went to the address set late and kept its "/adoptium" part.
    // Without a client the list is empty and the loop checks nothing.
    for (const auto& r : requests) EXPECT_EQ(r.path.rfind("/adoptium/v3/", 0), 0u) << r.path;
  }
}

}  // namespace
}  // namespace tw::launch
