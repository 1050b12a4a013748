/*
 * Tests the update commands against a local HTTPS feed with its own signing key and a temporary
 * installation folder, so that listing, checking and installing run over real requests.
 * `UpdateHarness` ties the feed, the app and the command table together, and `call_on` turns a
 * command's callback into a reply the test can wait for. A successful install replaces the running
 * process, so that case runs in a child started from this same test program and leaves its results
 * in files. The last tests cover the single instance lock that the old launcher has to give up
 * before the new one can start.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/services.hpp"
#include "support/env.hpp"
#include "support/recording_sink.hpp"
#include "test_services.hpp"
#include "launch/game_tables.hpp"
#include "platform/program.hpp"
#include "platform/reexec.hpp"
#include "shell/single_instance.hpp"
#include "support/fake_update_feed.hpp"
#include "commands/update/commands.hpp"

namespace fs = std::filesystem;
using tw::test::TarEntry;

namespace {

// `json` holds the result on success and a JSON string with the error text on refusal.
struct CallReply {
  bool ok = false;
  std::string json;
  std::string failure;  // the failure's kind the transport sends beside a refusal
};

// Counts the stops of the warm game.
struct StopCounter : tw::app::WarmGameControl {
  bool stop_instant_game(tw::app::App&) override {
    // Tests compare this count to tell whether an install got as far as stopping the warm game.
    ++stops;
    return false;
  }
  // Atomic, as a command may run on a runtime thread while the test reads the count.
  std::atomic<int> stops{0};
};

CallReply call_on(const tw::app::CommandTable& table, tw::app::App& app, const tw::app::AppHandle& handle,
                  std::string name, std::string args, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The callback shares ownership of the promise and the counter, because it may still be called
  // after this function has given up waiting.
  auto replied = std::make_shared<std::promise<CallReply>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  const bool found = tw::app::dispatch_command(
      table, app, handle, {std::move(name), std::move(args), [replied, count](bool ok, std::string json, std::string failure) {
                             // A promise can be set once and throws the second time, so the first
                             // reply counts and a later one is dropped.
                             if (count->fetch_add(1) == 0) replied->set_value({ok, std::move(json), std::move(failure)});
                           }});
  // An unknown command gets no wait; without this exit the test would sit out the whole limit.
  if (!found) return {false, "not found"};
  auto fut = replied->get_future();
  if (fut.wait_for(limit) != std::future_status::ready) return {false, "no reply"};
  return fut.get();
}

// A launcher state whose feed is a local HTTPS fake signed with a throwaway
// key, and whose installation is a temporary folder. Requests to a name of
// `loopback_hosts` go to its port on 127.0.0.1.
struct UpdateHarness {
  // The order of the members matters: they are destroyed from the last to the first, so the app
  // goes before the runtime, the sink and the folder it works with.
  tw::test::FakeUpdateFeed feed;
  tw::test::TempDir dir;
  tw::async::Runtime runtime{2, 1};
  tw::test::RecordingSink sink;
  tw::app::AppHandle handle{&sink, &runtime, [this] { return dir.path(); }};
  std::shared_ptr<StopCounter> hooks = std::make_shared<StopCounter>();
  std::unique_ptr<tw::app::App> app;
  tw::app::CommandTable table;

  explicit UpdateHarness(tw::files::Settings settings = {}, tw::app::Services services = {},
                         std::vector<std::pair<std::string, std::uint16_t>> loopback_hosts = {}) {
    // Puts the stop counter in as the warm game and keeps whatever other services the caller
    // passed.
    services = tw::test::services_of(hooks, std::move(services));
    tw::http::ClientOptions options = feed.client_options();
    options.loopback_hosts = std::move(loopback_hosts);
    // Packages signed with the feed's key verify against this one; a signature by another key has
    // to fail.
    services.update_public_key = feed.key.public_key();
    // The lambda keeps `this`, so a harness must stay where it was built.
    services.installation = [this] { return installation(); };
    app = std::make_unique<tw::app::App>(
        dir / "data", std::move(settings), std::vector<tw::client::ClientJar>{},
        std::make_shared<tw::http::HttpClient>(tw::http::http_client(std::move(options))), std::move(services));
    // Endpoints belong to the app, so they are redirected once it exists and before any command is
    // sent.
    app->endpoints.update_feed = feed.base();
    tw::app::register_update_commands(table);
    // Tests read this text back to prove that a refused update left the program alone.
    tw::test::write_file(dir / "install/tarnwick-launcher", "old launcher");
  }

  tw::update::Installation installation() const {
    return {dir / "install", dir / "install/tarnwick-launcher", {}};
  }

  CallReply call(std::string name, std::string args = "{}") {
    return call_on(table, *app, handle, std::move(name), std::move(args));
  }

  // The error text of a failed call; "ok: {json}" for a success.
  std::string error(std::string name, std::string args = "{}") {
    // A refusal is a JSON string and has to be parsed to get at its text. A success is marked `ok:
    // `, so that comparing it with an expected error fails and prints the reply.
    const auto r = call(std::move(name), std::move(args));
    if (r.ok) return "ok: " + r.json;
    return nlohmann::json::parse(r.json).get<std::string>();
  }
};

// The smallest package used here as a launcher: a program with mode 0755, so that it can be
// started, and a resources folder. The default program exits at once with 0.
std::vector<TarEntry> launcher_package(const std::string& program = "#!/bin/sh\nexit 0\n") {
  return {TarEntry::file("tarnwick-launcher", program, 0755), TarEntry::dir("resources/"),
          TarEntry::file("resources/THIRD-PARTY-NOTICES.txt", "notices")};
}

// Builds the sentence shared by failed installs, so the tests state just the reason.
std::string not_installed(const std::string& why) {
  return "The update was not installed: " + why + ". The current version keeps working.";
}

const std::string kChecksumText =
    "The update was not installed: its checksum does not match. The current version keeps working.";

}  // namespace

TEST(ListReleases, GivesTheFeedsFirstTwentyInItsOrder) {
  UpdateHarness h;
  nlohmann::json list = nlohmann::json::array();
  // Counts from 30 down to 6, which makes 25 valid entries, more than the twenty the command
  // gives.
  for (int i = 30; i > 5; --i) list.push_back({{"version", "v1.0." + std::to_string(i)}, {"date", "2026-12-01"}});
  // Lands in second place with a version that cannot be read. It has to be skipped without using
  // up one of the twenty places.
  list.insert(list.begin() + 1, nlohmann::json{{"version", "1.0 beta"}});
  h.feed.server.route("GET", "/feed/releases.json", tw::test::Reply::text(nlohmann::json{{"releases", list}}.dump()));

  const auto r = h.call("list_releases");
  ASSERT_TRUE(r.ok) << r.json;
  const auto entries = nlohmann::json::parse(r.json);
  ASSERT_EQ(entries.size(), 20u);
  // Keys in the record's order.
  EXPECT_TRUE(r.json.starts_with(R"([{"tag":"v1.0.30","name":"Tarnwick Client v1.0.30","published":"2026-12-01"},)"))
      << r.json;
  EXPECT_EQ(entries[1]["tag"], "v1.0.29");
  // Entry 0 is 1.0.30, so entry 19 is 1.0.(30 - 19) = 1.0.11. Had the unreadable entry been
  // counted, this would be 1.0.12.
  EXPECT_EQ(entries[19]["tag"], "v1.0.11");

  // Routing the same path again replaces the earlier answer, and the status has to show up in the
  // error.
  h.feed.server.route("GET", "/feed/releases.json", tw::test::Reply::text("nope", 404));
  EXPECT_NE(h.error("list_releases").find("404 Not Found"), std::string::npos);
}

TEST(ListReleases, AnHttpsSettingReplacesTheBuiltInFeed) {
  UpdateHarness h;
  // The blanks in front and both slashes at the end have to go, or the request would miss the
  // route `/mirror/releases.json`.
  h.app->launcher_settings.with([&](auto& s) { s.update_repo = "  " + h.feed.server.url("/mirror") + "//"; });
  h.feed.server.route("GET", "/mirror/releases.json", tw::test::Reply::text(R"({"releases":[{"version":"1.0.9"}]})"));
  const auto r = h.call("list_releases");
  ASSERT_TRUE(r.ok) << r.json;
  // The name is built from the tag, and a missing date becomes an empty string, not null.
  EXPECT_EQ(r.json, R"([{"tag":"1.0.9","name":"Tarnwick Client 1.0.9","published":""}])");

  // Not https: the built-in feed, silently.
  h.app->launcher_settings.with([&](auto& s) { s.update_repo = "http://127.0.0.1:1/feed"; });
  // Port 1 of the setting would fail to connect, so an empty list shows that the built-in feed was
  // asked.
  h.feed.server.route("GET", "/feed/releases.json", tw::test::Reply::text(R"({"releases":[]})"));
  EXPECT_EQ(h.call("list_releases").json, "[]");
}

TEST(CheckUpdate, ReportsTheOfferOfTheChosenChannel) {
  UpdateHarness h;
  // 1.0.5 is also the running version, so there is nothing to offer and both `version` and `notes`
  // are null. The literals in these tests depend on it and have to follow when the version
  // changes.
  h.feed.publish("stable/latest.json", "1.0.5", launcher_package());
  auto r = h.call("check_update");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"current":"1.0.5","version":null,"notes":null,"channel":"stable"})");

  h.feed.publish("beta/latest.json", "1.1.0-beta.1", launcher_package());
  // Changed on the live app: the channel is read at each check, not once at the start.
  h.app->launcher_settings.with([](auto& s) { s.update_channel = "beta"; });
  r = h.call("check_update");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"current":"1.0.5","version":"1.1.0-beta.1","notes":"Notes of 1.1.0-beta.1","channel":"beta"})");

  // An offer without notes.
  h.feed.serve_manifest("beta/latest.json", nlohmann::json{{"version", "1.2.0"},
                                                           {"platforms",
                                                            {{std::string(tw::update::platform_key()),
                                                              {{"url", "https://x/p"}, {"signature", "s"}}}}}});
  // The manifest's package address and signature are of no use, and the check still succeeds: it
  // reads the manifest without fetching the package.
  EXPECT_EQ(h.call("check_update").json, R"({"current":"1.0.5","version":"1.2.0","notes":null,"channel":"beta"})");
}

TEST(CheckUpdate, AFeedThatCannotBeReachedIsSaidSo) {
  UpdateHarness h;
  // Nothing is expected to listen on port 1, so the connection is refused right away instead of
  // timing out.
  h.app->endpoints.update_feed = "https://127.0.0.1:1";
  EXPECT_TRUE(h.error("check_update").starts_with("Could not reach the update server: ")) << h.error("check_update");
  h.app->endpoints.update_feed = h.feed.base();  // routed nowhere: 404
  const std::string e = h.error("check_update");
  EXPECT_TRUE(e.starts_with("Could not reach the update server: ")) << e;
  EXPECT_NE(e.find("404"), std::string::npos) << e;
}

// The feed's host out of reach: each road's refusal keeps its own text and
// names the host the launcher asked for beside it, though the transport's
// text names only the address it dialled.
TEST(UpdateCommands, AFeedOutOfReachIsNamedByItsHostBesideEveryRefusal) {
  // The expected texts come from a direct connection; through a proxy the failure would read
  // differently.
  tw::test::NoProxy no_proxy;
  // Sends the feed's host name to port 1 on the loopback address, so the name asked for and the
  // address dialled differ.
  UpdateHarness h({}, {}, {{"updates.tarnwick.net", 1}});
  h.app->endpoints.update_feed = "https://updates.tarnwick.net";
  // `text_start` is just the beginning, because the transport ends its message with details that
  // vary.
  struct Road {
    const char* command;
    std::string text_start;
  } roads[] = {
      {"check_update", "Could not reach the update server: Failed to connect to 127.0.0.1 port 1 "},
      {"install_update", "Could not reach the update server: Failed to connect to 127.0.0.1 port 1 "},
      {"list_releases", "GET https://updates.tarnwick.net/releases.json: Failed to connect to 127.0.0.1 port 1 "},
  };
  for (const Road& road : roads) {
    const auto r = h.call(road.command);
    ASSERT_FALSE(r.ok) << road.command << ": " << r.json;
    EXPECT_TRUE(nlohmann::json::parse(r.json).get<std::string>().starts_with(road.text_start)) << r.json;
    // The host is the name from the endpoint, although the text beside it speaks of 127.0.0.1.
    EXPECT_EQ(r.failure, R"({"kind":"unreachable","host":"updates.tarnwick.net"})") << road.command;
  }
  EXPECT_EQ(tw::test::read_file(h.dir / "install/tarnwick-launcher"), "old launcher");
}

TEST(InstallUpdate, AFeedThatCannotBeReachedIsSaidSo) {
  UpdateHarness h;
  h.app->endpoints.update_feed = "https://127.0.0.1:1";
  const std::string e = h.error("install_update");
  EXPECT_TRUE(e.starts_with("Could not reach the update server: ")) << e;
  // An install that never got a manifest must not have touched the program.
  EXPECT_EQ(tw::test::read_file(h.dir / "install/tarnwick-launcher"), "old launcher");
}

TEST(InstallUpdate, RefusesBeforeTouchingAnything) {
  UpdateHarness h;
  h.feed.publish("stable/latest.json", "1.0.9", launcher_package());
  // An invalid tag is refused first, even while a game runs.
  h.app->games.running_games.with([](auto& games) { games["survival"] = nullptr; });
  // The tags are raw JSON values: an empty one, a path step, a `v` with no number after it, and a
  // version with build metadata.
  for (const char* tag : {R"("")", R"("..")", R"("v")", R"("1.0.0+build5")"}) {
    EXPECT_EQ(h.error("install_update", std::string(R"({"tag":)") + tag + "}"), "That is not a version number.") << tag;
  }
  // A null tag counts as no tag, so it passes the version check and meets the running game.
  EXPECT_EQ(h.error("install_update", R"({"tag":null})"), "Close the game before updating the launcher.");
  EXPECT_EQ(h.error("install_update", R"({"tag":"v1.0.9"})"), "Close the game before updating the launcher.");
  EXPECT_EQ(h.hooks->stops, 0);  // the warm game is left alone
  // Both refusals come before the first request, so the feed has not been asked at all.
  EXPECT_EQ(h.feed.server.request_count(), 0u);
  EXPECT_EQ(tw::test::read_file(h.dir / "install/tarnwick-launcher"), "old launcher");
}

TEST(InstallUpdate, TheRunningVersionIsAlreadyInstalled) {
  UpdateHarness h;
  // A tagged version has its manifest under `v/<version>/`. Leading `v`s are dropped from the tag,
  // so `vv1.0.5` asks for `v/1.0.5/latest.json`.
  h.feed.publish("v/1.0.5/latest.json", "1.0.5", launcher_package());
  h.feed.publish("stable/latest.json", "1.0.4", launcher_package());
  EXPECT_EQ(h.error("install_update", R"({"tag":"vv1.0.5"})"), "That version is already installed.");
  EXPECT_EQ(h.hooks->stops, 1);  // stopped before the manifest was asked
  // Without a tag the stable feed offers 1.0.4, older than the running 1.0.5, and that is no
  // update. An older version is installed when its tag asks for it, as a later test does.
  EXPECT_EQ(h.error("install_update", "{}"), "That version is already installed.");
  EXPECT_EQ(h.hooks->stops, 2);
  // No manifest is routed for this tag, and the status must reach the user.
  EXPECT_EQ(h.error("install_update", R"({"tag":"v2.0.0"})").find("404 Not Found") != std::string::npos, true);
}

TEST(InstallUpdate, APackageThatDoesNotVerifyIsNotInstalled) {
  UpdateHarness h;
  const std::string bytes = tw::test::package_bytes(launcher_package());
  const std::string url = h.feed.serve_package("p.tar.gz", bytes);
  // A second key pair: its signatures are well formed but made with a key the app does not know.
  tw::test::SigningKey stranger;
  const std::string digest = tw::test::sha256_hex(bytes);

  // A bad signature, whatever the digest says.
  for (const std::optional<std::string>& sha : {std::optional<std::string>(digest), std::optional<std::string>("00"),
                                                std::optional<std::string>()}) {
    // Tried with the right digest, a wrong one and none. The answer stays the same, so the
    // signature decides before the digest is looked at.
    h.feed.serve_manifest("stable/latest.json", tw::test::FakeUpdateFeed::manifest("1.0.6", url, stranger.sign(bytes), sha));
    EXPECT_EQ(h.error("install_update"), not_installed("the package is signed with another key"));
  }
  h.feed.serve_manifest("stable/latest.json",
                        tw::test::FakeUpdateFeed::manifest("1.0.6", url, h.feed.key.sign(bytes + "x"), digest));
  // The right key over other bytes gives a different text, so a foreign key and an altered package
  // can be told apart.
  EXPECT_EQ(h.error("install_update"), not_installed("the package signature does not match the package"));

  // A good signature and a digest that is not the package's, or has a space.
  h.feed.serve_manifest("stable/latest.json",
                        tw::test::FakeUpdateFeed::manifest("1.0.6", url, h.feed.key.sign(bytes), std::string(64, '0')));
  // Sixty-four zeros have the length of a SHA-256 digest, so this fails on the comparison and not
  // on the form.
  EXPECT_EQ(h.error("install_update"), kChecksumText);
  h.feed.serve_manifest("stable/latest.json",
                        tw::test::FakeUpdateFeed::manifest("1.0.6", url, h.feed.key.sign(bytes), " " + digest));
  // Blanks around a digest are not trimmed, neither in front here nor at the end below. Letter
  // case is ignored, as the whole install shows with a digest in capitals.
  EXPECT_EQ(h.error("install_update"), kChecksumText);
  h.feed.serve_manifest("stable/latest.json",
                        tw::test::FakeUpdateFeed::manifest("1.0.6", url, h.feed.key.sign(bytes), digest + " "));
  EXPECT_EQ(h.error("install_update"), kChecksumText);

  // The package is gone.
  h.feed.serve_manifest("stable/latest.json", tw::test::FakeUpdateFeed::manifest(
                                                  "1.0.6", h.feed.server.url("/packages/none"), h.feed.key.sign(bytes)));
  // The signature is good but there is no package to fetch, so the download's own message becomes
  // the reason.
  EXPECT_EQ(h.error("install_update"), not_installed("Download request failed with status: 404 Not Found"));

  EXPECT_EQ(tw::test::read_file(h.dir / "install/tarnwick-launcher"), "old launcher");
  // No download is left behind in the cache.
  if (fs::exists(h.dir / "data/cache")) {
    // The folder may not exist at all, which is fine too; if it does, the failed attempts must
    // have removed their downloads.
    EXPECT_TRUE(fs::is_empty(h.dir / "data/cache"));
  }
}

// Once the files are replaced the update is in place: a new launcher that
// cannot be started is no failed update, and the user is told to start it.
TEST(InstallUpdate, ANewLauncherThatCannotStartIsStillInstalled) {
  UpdateHarness h;
  // Its interpreter is missing, so starting it fails and this process stays.
  const std::string program = "#!/nonexistent/tarnwick-shell\n";
  // The signature and the digest of this package are good, so the failure comes after the files
  // have been swapped.
  const std::vector<TarEntry> package{TarEntry::file("tarnwick-launcher", program, 0755),
                                      TarEntry::file("resources/THIRD-PARTY-NOTICES.txt", "notices")};
  h.feed.publish("stable/latest.json", "1.0.6", package);
  const fs::path program_path = h.dir / "install/tarnwick-launcher";
  // The program file exists. `No such file or directory` is what the system reports when the
  // interpreter named in a script's first line is missing.
  EXPECT_EQ(h.error("install_update"), "The update is installed, but the new launcher did not start: start " +
                                           program_path.string() +
                                           ": No such file or directory. Start the launcher again.");
  // The new files stay in place: a failed start does not roll the update back.
  EXPECT_EQ(tw::test::read_file(program_path), program);
  EXPECT_EQ(tw::test::read_file(h.dir / "install/resources/THIRD-PARTY-NOTICES.txt"), "notices");
}

// ---- a whole install, in a child process that the new launcher replaces ----

namespace {

// Building a string or path from a null pointer is undefined, hence the empty text for an unset
// variable. Unset and empty thus mean the same, which the parent uses to switch a test off.
const char* env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

// Runs only inside the child of InstallUpdate.ReplacesTheLauncherAndStartsItAgain.
TEST(UpdateInstallChild, Install) {
  const fs::path work = env_or_empty("TW_UPDATE_CHILD");
  if (work.empty()) GTEST_SKIP() << "only in the update install's child process";
  // Taken as a running launcher would hold it, so that the install has a lock to give up.
  auto lock = tw::shell::SingleInstance::acquire(work / "data");
  ASSERT_TRUE(lock) << "the child did not get the lock";
  tw::app::Services services;
  services.update_public_key = env_or_empty("TW_UPDATE_KEY");
  // Has to run before the new launcher starts, or that one would find the lock taken. The lock is
  // captured by reference and outlives the app, which is declared later.
  services.release_single_instance = [&lock] { lock->release(); };
  services.installation = [work] {
    // The last member holds the arguments for the new launcher; the parent finds them again in the
    // marker file.
    return tw::update::Installation{work / "install", work / "install/tarnwick-launcher", {"--after-update"}};
  };
  tw::async::Runtime runtime{2, 1};
  tw::test::RecordingSink sink;
  tw::app::AppHandle handle{&sink, &runtime, [work] { return work; }};
  tw::http::ClientOptions options;
  // The feed's certificate comes from the parent's own authority, so the child has to be told to
  // trust it.
  options.extra_ca_file = env_or_empty("TW_UPDATE_CA");
  tw::app::App app(work / "data", {}, {}, std::make_shared<tw::http::HttpClient>(tw::http::http_client(options)),
                   std::move(services));
  app.endpoints.update_feed = env_or_empty("TW_UPDATE_FEED");
  tw::app::CommandTable table;
  tw::app::register_update_commands(table);
  const auto r = call_on(table, app, handle, "install_update",
                         std::string(R"({"tag":")") + env_or_empty("TW_UPDATE_TAG") + "\"}", std::chrono::seconds(60));
  // A successful install replaces this process and never gets here, so any reply at all is a
  // failure.
  ADD_FAILURE() << "install_update replied: " << r.json;
}

// What the new launcher of that child runs: is the lock free for it?
TEST(UpdateInstallChild, ProbeLock) {
  const fs::path work = env_or_empty("TW_UPDATE_PROBE");
  if (work.empty()) GTEST_SKIP() << "only in the updated launcher of the child process";
  auto lock = tw::shell::SingleInstance::acquire(work / "data");
  // Written to a file, because the parent sees this process just as the end of its child and
  // cannot ask it directly.
  tw::test::write_file(work / "probe", lock ? "lock free" : "lock taken");
  EXPECT_TRUE(lock);
}

TEST(InstallUpdate, ReplacesTheLauncherAndStartsItAgain) {
  tw::test::FakeUpdateFeed feed;
  tw::test::TempDir work;
  fs::create_directories(work / "run");
  // The folder serves as XDG_RUNTIME_DIR, which by convention is open to its owner alone.
  fs::permissions(work / "run", fs::perms::owner_all);
  // This test program plays two more parts: the child that installs, and the probe that the new
  // launcher runs.
  const fs::path self = tw::platform::running_program().executable;
  // The new launcher: it records that it ran, then asks for the lock the
  // way a launcher does.
  const std::string program = "#!/bin/sh\necho \"$@\" > '" + (work / "marker").string() + "'\n" +
                              "TW_UPDATE_CHILD= TW_UPDATE_PROBE='" + work.path().string() + "' exec '" + self.string() +
                              "' --gtest_filter=UpdateInstallChild.ProbeLock\n";
  // The script in this package writes its arguments to `marker` and then uses `exec`, so the probe
  // takes over the same process and its exit code becomes the child's. It empties TW_UPDATE_CHILD
  // so that the probe cannot begin another install.
  const std::string bytes = tw::test::package_bytes(launcher_package(program));
  const std::string url = feed.serve_package("launcher-1.0.4.tar.gz", bytes);
  // An older version by its tag, its digest written in capitals.
  std::string upper = tw::test::sha256_hex(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  feed.serve_manifest("v/1.0.4/latest.json", tw::test::FakeUpdateFeed::manifest("1.0.4", url, feed.key.sign(bytes), upper));
  // Exits with 3, so if the old program were started again the exit code below would not be 0.
  tw::test::write_file(work / "install/tarnwick-launcher", "#!/bin/sh\nexit 3\n");
  // A file the new package lacks; it has to vanish, which shows that `resources` is replaced as a
  // whole and not merged.
  tw::test::write_file(work / "install/resources/old.txt", "old");

  tw::platform::SpawnOptions child;
  child.program = self;
  // Selects both child tests. With TW_UPDATE_PROBE empty the probe skips itself here and does its
  // work once the script sets the variable.
  child.args = {"--gtest_filter=UpdateInstallChild.*"};
  child.env = {{"TW_UPDATE_CHILD", work.path().string()},
               {"TW_UPDATE_PROBE", ""},
               {"TW_UPDATE_FEED", feed.base()},
               {"TW_UPDATE_KEY", feed.key.public_key()},
               {"TW_UPDATE_CA", feed.server.ca_file().string()},
               {"TW_UPDATE_TAG", "v1.0.4"},
               {"XDG_RUNTIME_DIR", (work / "run").string()}};
  // Longer than the 60 seconds the child waits for a reply, so a stuck install is reported by the
  // child with its own message.
  const auto out = tw::platform::run_program(child, std::chrono::seconds(90));
  ASSERT_TRUE(out) << "the child did not end";
  EXPECT_EQ(out->exit_code, 0) << out->out;
  // `echo` adds the newline; the text is the argument from the child's installation record.
  EXPECT_EQ(tw::test::read_file(work / "marker"), "--after-update\n");
  EXPECT_EQ(tw::test::read_file(work / "probe"), "lock free");
  EXPECT_EQ(tw::test::read_file(work / "install/tarnwick-launcher"), program);
  EXPECT_EQ(tw::test::read_file(work / "install/resources/THIRD-PARTY-NOTICES.txt"), "notices");
  EXPECT_FALSE(fs::exists(work / "install/resources/old.txt"));
  for (const auto& e : fs::directory_iterator(work / "install")) {
    // Names with this prefix are leftovers of the swap and must not remain beside the installed
    // files.
    EXPECT_FALSE(e.path().filename().string().starts_with(".update-")) << e.path();
  }
  if (fs::exists(work / "data/cache")) {
    EXPECT_TRUE(fs::is_empty(work / "data/cache"));
  }
}

TEST(SingleInstanceAnswer, ALaterStartHearsWhatTheRunningLauncherSays) {
  tw::test::TempDir run;
  fs::permissions(run.path(), fs::perms::owner_all);
  // Moves the lock's socket into a folder of this test, so a launcher running on the same machine
  // cannot interfere.
  tw::test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", run.path().string());
  tw::test::TempDir data;
  auto first = tw::shell::SingleInstance::acquire(data.path());
  ASSERT_TRUE(first);
  first->set_answer("The running launcher serves http://127.0.0.1:4000/p/?token=t\n");
  // Written by the second thread and polled by this one, hence atomic.
  std::atomic<bool> asked{false};
  std::string said;
  // The later start waits for an answer from the first, so it needs its own thread while this one
  // does the answering.
  std::thread later([&] {
    EXPECT_FALSE(tw::shell::SingleInstance::acquire(data.path(), &said));
    asked = true;
  });
  int forward = 0;
  // Answers in short rounds until the later start has returned. A single call could come before
  // that start has connected and would leave it waiting.
  while (!asked) {
    first->answer_waiting([&] { ++forward; });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Joined before `said` is read, since the other thread writes it.
  later.join();
  EXPECT_EQ(said, "The running launcher serves http://127.0.0.1:4000/p/?token=t\n");
  // One later start leads to one call of the callback, however many rounds the loop took.
  EXPECT_EQ(forward, 1);
}

TEST(SingleInstanceRelease, TheNextStartBecomesTheFirstLauncher) {
  tw::test::TempDir run;
  fs::permissions(run.path(), fs::perms::owner_all);
  tw::test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", run.path().string());
  tw::test::TempDir data;
  auto first = tw::shell::SingleInstance::acquire(data.path());
  ASSERT_TRUE(first);
  // Gives up the lock while the object lives on, as during an update, where the old launcher is
  // still running when the new one starts.
  first->release();
  first->release();  // once is enough; a second does nothing
  auto next = tw::shell::SingleInstance::acquire(data.path());
  EXPECT_TRUE(next);
  // The released one going away leaves the new one's socket alone.
  first.reset();
  // Both objects use the same data folder, so clearing up carelessly in the first could delete the
  // socket of the second. The count would then be 0.
  std::size_t sockets = 0;
  for (const auto& e : fs::directory_iterator(run.path())) sockets += e.path().extension() == ".sock";
  EXPECT_EQ(sockets, 1u);
}
