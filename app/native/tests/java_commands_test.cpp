/*
 * Drives the `java_runtimes` and `install_java` commands against a fake HTTP server and Java homes
 * written to disk. `serve` publishes an asset listing and the archive it links to; a test then
 * issues a command with `call` and, for installs, reads the job's outcome through `done_of`. An
 * install therefore has two results to check: the immediate reply, which covers the arguments, and
 * the job's end, which covers the download.
 */
#include "command_calls.hpp"
#include "commands/java/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "http/client.hpp"
#include "java/discovery.hpp"
#include "record/record.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using test::Reply;

struct JavaCommands : test::CommandState {
  test::TempDir scratch;
  test::FakeHttpServer server;

  JavaCommands() {
    start({.web = test::web_client()});
    // Asset lookups go to the fake server, and the listings served there link back to it, so the
    // download stays local too.
    app->endpoints.adoptium = server.base_url();
    register_java_commands(table);
  }

  // Serves a fake JRE of `version` as the asset of `major`; `on_archive`
  // runs when the archive is asked for.
  void serve(unsigned major, const std::string& version, std::function<void()> on_archive = {}) {
    const fs::path file = scratch / (std::to_string(major) + ".tar.gz");
    test::write_tar_gz(file, test::fake_jre_entries("jdk-" + version + "-jre", version));
    const std::string bytes = test::read_file(file);
    const std::string path = "/files/jre" + std::to_string(major) + ".tar.gz";
    // The handler outlives this call, so it holds its own copies of the bytes and the callback.
    // The callback runs before the reply is returned, so one that sleeps delays the download.
    server.route("GET", path, [bytes, on_archive](const test::RecordedRequest&) {
      if (on_archive) on_archive();
      return Reply{200, {}, bytes};
    });
    // Checksum and size are computed from the very bytes served, so the listing always agrees with
    // the archive.
    nlohmann::json asset = {{"release_name", "jdk-" + version},
                            {"binary",
                             {{"package",
                               {{"checksum", test::sha256_hex(bytes)},
                                {"link", server.url(path)},
                                {"name", "OpenJDK" + std::to_string(major) + "U-jre.tar.gz"},
                                {"size", bytes.size()}}}}}};
    // Registered without a query, although the request carries one, as the error text in
    // InstallJavaJob shows. The body is an array holding the single asset.
    server.route("GET", "/v3/assets/latest/" + std::to_string(major) + "/hotspot",
                 Reply{200, {}, nlohmann::json::array({asset}).dump()});
  }
};

TEST_F(JavaCommands, RuntimesReplyIsSortedEntries) {
  EXPECT_EQ(call("java_runtimes", "{}").json, "[]");
  const auto runtimes = dir / "runtimes";
  const auto a = test::write_java_home(runtimes / "temurin-17" / "jdk-17.0.13+11-jre", "17.0.13");
  const auto b = test::write_java_home(runtimes / "temurin-21", "21.0.5+11");
  const auto c = test::write_java_home(runtimes / "old" / "jre", "1.8.0_432");
  const auto d = test::write_java_home(runtimes / "mystery", "");
  // This home lies one level deeper than the one under `temurin-17`, so the expected list leaves
  // it out, as it does the stray archive.
  test::write_java_home(runtimes / "deep" / "a" / "b", "11");
  test::write_file(runtimes / "left-over.tar.gz", "x");

  const auto reply = call("java_runtimes", "{}");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The unknown version comes first with a null major, then majors run downwards: 21, 17, 8. The
  // last comes from "1.8.0_432", where the major is the second number.
  EXPECT_EQ(reply.json, "[{\"version\":\"unknown\",\"major\":null,\"path\":\"" + d.string() + "\"}," +
                            "{\"version\":\"21.0.5+11\",\"major\":21,\"path\":\"" + b.string() + "\"}," +
                            "{\"version\":\"17.0.13\",\"major\":17,\"path\":\"" + a.string() + "\"}," +
                            "{\"version\":\"1.8.0_432\",\"major\":8,\"path\":\"" + c.string() + "\"}]");
}

TEST_F(JavaCommands, InstallJavaJob) {
  serve(21, "21.0.5");
  const auto reply = call("install_java", R"({"major":21})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto done = done_of(reply);
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["label"], "Getting Java 21");
  EXPECT_EQ(done["result"], nlohmann::json({{"version", "21.0.5"}}));
  // The path joins `temurin-` and the major with the archive's own top folder. X_OK checks that
  // the execute permission survived unpacking.
  const auto java = dir / "runtimes" / "temurin-21" / "jdk-21.0.5-jre" / "bin" / "java";
  EXPECT_EQ(::access(java.c_str(), X_OK), 0);

  // No route exists for 99, yet the command itself succeeds: the failed lookup shows up only in
  // the job's end.
  const auto missing = call("install_java", R"({"major":99})");
  ASSERT_TRUE(missing.ok);
  const auto failed = done_of(missing);
  EXPECT_EQ(failed["ok"], false);
  // `rfind` from position 0 tests for a prefix, leaving the query and the reason after it open.
  EXPECT_EQ(failed["error"].get<std::string>().rfind("GET " + server.url("/v3/assets/latest/99/hotspot?"), 0), 0u)
      << failed.dump();

  const auto bad = call("install_java", R"({"major":"21"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("invalid args `major` for command `install_java`"), std::string::npos) << bad.json;
}

TEST_F(JavaCommands, InstallsRunOneAfterAnother) {
  const auto runtimes = dir / "runtimes";
  std::mutex mu;
  std::vector<unsigned> order;
  std::map<unsigned, bool> other_done;
  auto on_archive = [&](unsigned major) {
    {
      // The inner scope frees the mutex before the sleep, so an overlapping request could record
      // what it sees at once instead of waiting its turn.
      std::lock_guard lock(mu);
      order.push_back(major);
      const unsigned other = major == 21 ? 17 : 21;
      // Notes whether the other major was already installed when this archive was requested: false
      // for the first install, true for the second if they run in turn.
      other_done[major] = java::find_java_home(runtimes / ("temurin-" + std::to_string(other))).has_value();
    }
    // Holds the first download open long enough for a second one to overlap
    // if the installs were not serialised.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  serve(21, "21.0.5", [&] { on_archive(21); });
  serve(17, "17.0.13", [&] { on_archive(17); });

  const auto first = call("install_java", R"({"major":21})");
  // Issued before the first job's end is awaited, so both installs are pending together.
  const auto second = call("install_java", R"({"major":17})");
  ASSERT_TRUE(first.ok && second.ok);
  const auto done1 = done_of(first);
  const auto done2 = done_of(second);
  EXPECT_EQ(done1["ok"], true) << done1.dump();
  EXPECT_EQ(done2["ok"], true) << done2.dump();
  EXPECT_EQ(done1["result"]["version"], "21.0.5");
  EXPECT_EQ(done2["result"]["version"], "17.0.13");

  std::lock_guard lock(mu);
  ASSERT_EQ(order.size(), 2u);
  // Indexed by arrival, so the test holds whichever major is fetched first.
  EXPECT_FALSE(other_done[order[0]]);
  EXPECT_TRUE(other_done[order[1]]) << "the second archive was asked for before the first install ended";
}

}  // namespace
}  // namespace tw::app
