// The Java step with the launcher's own installer: a fast Java that is
// missing is asked of Adoptium at the address the endpoints hold when the
// launch runs; a failed install keeps the instance's Java with a warning.

#include "launch/step_java.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "instance/meta.hpp"
#include "support/fake_http.hpp"
#include "support/launch_fixture.hpp"
#include "support/run_awaitable.hpp"

namespace tw::launch {
namespace {

namespace fs = std::filesystem;

TEST(LaunchStepJava, AMissingFastJavaIsAskedOfAdoptiumAndAFailureKeepsTheOwn) {
  struct Case {
    const char* name;
    bool client;  // an HTTP client to install with
    std::string warning_tail;
    bool asks;  // whether Adoptium hears of it
  };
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
    JavaStep step{adoptium_installer(client, &endpoints, &runtime.blocking(), fx.data.path())};
    endpoints.adoptium = adoptium.url("/adoptium");  // after the step was built
    instance::InstanceMeta meta;
    meta.fast_java = true;

    testing::internal::CaptureStderr();
    const auto java = test::run_awaitable(runtime, step.run(meta, fx.data.path(), fx.inst, runtime.blocking()));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(java, std::nullopt);
    EXPECT_EQ(warning.rfind("Java 25 not available, using the instance's Java: ", 0), 0u) << warning;
    if (!c.warning_tail.empty()) {
      EXPECT_TRUE(warning.ends_with(c.warning_tail)) << warning;
    }
    const auto requests = adoptium.requests();
    EXPECT_EQ(!requests.empty(), c.asks);
    for (const auto& r : requests) EXPECT_EQ(r.path.rfind("/adoptium/v3/", 0), 0u) << r.path;
  }
}

}  // namespace
}  // namespace tw::launch
