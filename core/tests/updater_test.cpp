/*
 * Drives the updater through its whole course against a fake feed: check reads a manifest and may
 * offer an update, download fetches and verifies the package, and install swaps it into an
 * installation folder before the restart callback runs. Later tests leave the feed aside and work
 * on the swap itself, killing it in a forked process, planting leftovers on disk or changing its
 * folders midway, then examine what recovery or the failed swap leaves. Outcomes are mostly judged
 * by exact error texts and by listings of whole folder trees, so a changed message or a stray file
 * fails a test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/run_mark.hpp"
#include "platform/fs.hpp"
#include "support/fake_update_feed.hpp"
#include "support/live_process.hpp"
#include "support/run_awaitable.hpp"
#include "update/feed.hpp"
#include "update/updater.hpp"

using namespace tw;
using namespace tw::update;
using tw::test::TarEntry;

namespace {

namespace fs = std::filesystem;

// Runs the awaitable to its end and drops its value. Only tw::Error becomes text; any other
// exception escapes and fails the test. Success gives the marker "no error", so an EXPECT_NE
// against that marker means that some Error was thrown, whatever its wording.
template <class T>
std::string error_of(async::Runtime& rt, asio::awaitable<T> a) {
  try {
    test::run_awaitable(rt, std::move(a));
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

std::vector<TarEntry> new_launcher() {
  return {TarEntry::file("tarnwick-launcher", "#!/bin/sh\necho new\n", 0755), TarEntry::dir("resources/"),
          TarEntry::file("resources/THIRD-PARTY-NOTICES.txt", "new notices"),
          TarEntry::file("resources/client/tarnwick-client-1.21.1.jar", "jar")};
}

// Members are initialised in the order they are declared, and client is built from options that
// feed hands out, so feed has to stay above client.
struct UpdaterFixture : ::testing::Test {
  test::FakeUpdateFeed feed;
  http::HttpClient client = http::http_client(feed.client_options());
  async::Runtime rt{2, 1};
  test::TempDir dir;

  // Builds a new Updater on every call, posing as version 1.0.5 and trusting the feed's own key.
  // Nothing carries over between calls, so a test may republish a path and ask again. Tests that
  // need another cap, time limit or no key fill in UpdaterSettings themselves.
  Updater updater(std::string path, VersionRule rule = newer_only) {
    UpdaterSettings s;
    s.current = *SemVer::parse("1.0.5");
    s.public_key = feed.key.public_key();
    s.endpoint = feed.base() + "/" + path;
    s.rule = std::move(rule);
    return Updater(client, std::move(s));
  }

  // Asks the feed as it stands at that moment, so the manifest has to be published first. It
  // throws instead of asserting because gtest's fatal assertions work only in functions that
  // return void.
  Update offered(const std::string& path) {
    auto u = test::run_awaitable(rt, updater(path).check());
    if (!u) throw std::runtime_error("no update offered");
    return *u;
  }

  // An installation folder holding an old launcher.
  Installation installation() {
    // The contents are chosen against new_launcher(): the program and the notices exist in both,
    // old-only.txt lies inside a folder that the package also has, and launcher.log has no
    // counterpart at the top level. Together they show what is replaced, what goes with its folder
    // and what stays.
    const fs::path folder = dir / "install";
    test::write_file(folder / "tarnwick-launcher", "#!/bin/sh\necho old\n");
    fs::permissions(folder / "tarnwick-launcher", fs::perms::owner_all);
    test::write_file(folder / "resources/old-only.txt", "old");
    test::write_file(folder / "resources/THIRD-PARTY-NOTICES.txt", "old notices");
    test::write_file(folder / "launcher.log", "kept");
    return {folder, folder / "tarnwick-launcher", {"--serve"}};
  }
};

// Flattens a folder into lines that compare and print easily: "path=content" for a regular file
// and "path/" for anything else. File modes are not part of it. Links to folders are listed but
// not entered, as the iterator does not follow them by default.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(e.path().lexically_relative(root).string() +
                  (e.is_regular_file() ? "=" + test::read_file(e.path()) : "/"));
  // Directory iteration has no defined order, so two equal trees could otherwise compare as
  // different.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(UpdaterFixture, CheckOffersOnlyWhatTheRuleTakes) {
  feed.publish("stable/latest.json", "1.0.6", new_launcher());
  feed.serve_manifest("same/latest.json", test::FakeUpdateFeed::manifest("1.0.5", "https://x/p", "sig"));
  // No platform entry is needed when nothing is offered.
  feed.serve_manifest("old/latest.json", nlohmann::json{{"version", "v1.0.4"}});

  const auto u = test::run_awaitable(rt, updater("stable/latest.json").check());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->version.to_string(), "1.0.6");
  EXPECT_EQ(u->notes, "Notes of 1.0.6");
  EXPECT_EQ(u->download_url, feed.server.url("/packages/launcher-1.0.6.tar.gz"));
  EXPECT_FALSE(test::run_awaitable(rt, updater("same/latest.json").check()));
  EXPECT_FALSE(test::run_awaitable(rt, updater("old/latest.json").check()));
  // any_difference still refuses an equal version. For 1.0.4 it accepts, and an accepted version
  // needs a platform entry, which is why the bare "old" manifest is replaced with a full one
  // before the next check.
  EXPECT_FALSE(test::run_awaitable(rt, updater("same/latest.json", any_difference).check()));
  feed.serve_manifest("old/latest.json", test::FakeUpdateFeed::manifest("v1.0.4", "https://x/p", "sig"));
  const auto older = test::run_awaitable(rt, updater("old/latest.json", any_difference).check());
  ASSERT_TRUE(older);
  EXPECT_EQ(older->version.to_string(), "1.0.4");
}

TEST_F(UpdaterFixture, CheckFailures) {
  // A JSON string is valid JSON, so this gets past the parser and fails for having no version,
  // while the HTML page below fails in the parser itself. The two cases have different messages.
  feed.serve_manifest("text/latest.json", nlohmann::json("not an object"));
  feed.server.route("GET", "/feed/html/latest.json", test::Reply::text("<html>"));
  feed.serve_manifest("nover/latest.json", nlohmann::json{{"notes", "x"}});
  feed.serve_manifest("badver/latest.json", nlohmann::json{{"version", "1.0"}});
  // The version has to be newer than 1.0.5: the rule is applied before the platform lookup, so an
  // older one would simply yield no offer and never reach this error.
  feed.serve_manifest("noplatform/latest.json",
                      nlohmann::json{{"version", "2.0.0"}, {"platforms", {{"windows-x86_64", {{"url", "u"}}}}}});

  EXPECT_NE(error_of(rt, updater("missing/latest.json").check()).find("404 Not Found"), std::string::npos);
  EXPECT_EQ(error_of(rt, updater("text/latest.json").check()), "the update manifest has no version");
  EXPECT_TRUE(error_of(rt, updater("html/latest.json").check()).starts_with("the update manifest is not valid JSON: "));
  EXPECT_EQ(error_of(rt, updater("nover/latest.json").check()), "the update manifest has no version");
  EXPECT_EQ(error_of(rt, updater("badver/latest.json").check()),
            "the update manifest's version 1.0 is not a semantic version");
  EXPECT_EQ(error_of(rt, updater("noplatform/latest.json").check()),
            "the update manifest offers no package for " + std::string(platform_key()));
}

TEST_F(UpdaterFixture, OnlyHttpsAddressesAndTheRequestLimit) {
  // The address is judged in the constructor, so both bad endpoints throw before check() is called
  // and no request is needed to find them out.
  UpdaterSettings s;
  s.endpoint = "http://127.0.0.1:1/stable/latest.json";
  EXPECT_THROW(Updater(client, s), Error);
  s.endpoint = "not a url";
  EXPECT_THROW(Updater(client, s), Error);

  feed.publish("slow/latest.json", "1.0.6", new_launcher());
  // The answer is held back for 3 s while the limit is 300 ms. Finishing in under 3 s shows that
  // the limit ended the request and not the server's late reply.
  feed.server.fault("GET", "/feed/slow/latest.json", test::Fault::delay(std::chrono::seconds(3)));
  s.current = *SemVer::parse("1.0.5");
  s.endpoint = feed.base() + "/slow/latest.json";
  s.timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(error_of(rt, Updater(client, s).check()), "no error");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  // A package offered over http is refused before any request.
  feed.serve_manifest("plain/latest.json",
                      test::FakeUpdateFeed::manifest("1.0.6", "http://127.0.0.1:1/p.tar.gz", feed.key.sign("x")));
  // The check passes a plain http package address on in its offer; it is download that refuses it.
  // The signature made over "x" plays no part, because the address is judged first.
  const Update u = offered("plain/latest.json");
  EXPECT_EQ(error_of(rt, updater("plain/latest.json").download(u, rt.blocking(), dir / "p.tar.gz")),
            "the package address must be an https address: http://127.0.0.1:1/p.tar.gz");
}

TEST_F(UpdaterFixture, DownloadKeepsOnlyAPackageWhoseSignatureVerifies) {
  const std::string bytes = feed.publish("stable/latest.json", "1.0.6", new_launcher());
  const Update u = offered("stable/latest.json");
  // Nothing here has created the cache folder, so download must make the parent folders of its
  // target.
  const Package p =
      test::run_awaitable(rt, updater("stable/latest.json").download(u, rt.blocking(), dir / "cache/p.tar.gz"));
  EXPECT_EQ(p.file, dir / "cache/p.tar.gz");
  EXPECT_EQ(test::read_file(p.file), bytes);
  EXPECT_EQ(p.sha256, test::sha256_hex(bytes));

  // Signed by another key, or for other bytes: nothing stays.
  test::SigningKey other;
  // Two different failures are told apart. The first signature covers the right bytes but comes
  // from another key; the second comes from the right key but covers the bytes with an "x" added.
  // Either way the target must not exist afterwards, so a caller cannot mistake a refused download
  // for a finished one.
  Update forged = u;
  forged.signature = other.sign(bytes);
  EXPECT_EQ(error_of(rt, updater("stable/latest.json").download(forged, rt.blocking(), dir / "f.tar.gz")),
            "the package is signed with another key");
  EXPECT_FALSE(fs::exists(dir / "f.tar.gz"));
  forged.signature = feed.key.sign(bytes + "x");
  EXPECT_EQ(error_of(rt, updater("stable/latest.json").download(forged, rt.blocking(), dir / "f.tar.gz")),
            "the package signature does not match the package");
  EXPECT_FALSE(fs::exists(dir / "f.tar.gz"));

  Update gone = u;
  gone.download_url = feed.server.url("/packages/none.tar.gz");
  EXPECT_EQ(error_of(rt, updater("stable/latest.json").download(gone, rt.blocking(), dir / "g.tar.gz")),
            "Download request failed with status: 404 Not Found");
  EXPECT_FALSE(fs::exists(dir / "g.tar.gz"));
}

TEST_F(UpdaterFixture, DownloadWithoutABuildKeyInstallsNothing) {
  feed.publish("stable/latest.json", "1.0.6", new_launcher());
  const Update u = offered("stable/latest.json");
  // public_key is left unset. The offer above came from an updater that has a key, so the refusal
  // tested here belongs to download alone.
  UpdaterSettings s;
  s.current = *SemVer::parse("1.0.5");
  s.endpoint = feed.base() + "/stable/latest.json";
  EXPECT_EQ(error_of(rt, Updater(client, s).download(u, rt.blocking(), dir / "p.tar.gz")),
            "this launcher was built without an update signing key");
  EXPECT_FALSE(fs::exists(dir / "p.tar.gz"));
}

TEST(ReleasePlatformEntry, TakesTheDigestOfTheEntryOfTheDownloadAddress) {
  // Builds the Update by hand, with only the address and the raw manifest filled in, so malformed
  // "platforms" values can be tried that a check would not offer.
  const auto with = [](nlohmann::json platforms) {
    Update u;
    u.download_url = "https://h/p.tar.gz";
    u.raw_json = std::make_shared<nlohmann::json>(nlohmann::json{{"version", "1.0.6"}, {"platforms", platforms}});
    return release_platform_entry(u);
  };
  const std::string hex(64, 'a');
  // The digest is put into lower case but otherwise handed back as it stands: the leading space in
  // the next case is kept, and "aa" further down is returned although it is far too short for a
  // SHA-256. A caller cannot take the result for a well-formed digest.
  EXPECT_EQ(with({{"linux-x86_64", {{"url", "https://h/p.tar.gz"}, {"sha256", std::string(64, 'A')}}}}), hex);
  EXPECT_EQ(with({{"linux-x86_64", {{"url", "https://h/p.tar.gz"}, {"sha256", " " + hex}}}}), " " + hex);
  EXPECT_EQ(with({{"linux-x86_64", {{"url", "https://h/p.tar.gz"}}}}), std::nullopt);
  EXPECT_EQ(with({{"linux-x86_64", {{"url", "https://h/other.tar.gz"}, {"sha256", hex}}}}), std::nullopt);
  // Addresses are compared as exact text. The host differs only in case, which would name the same
  // server, yet the entry does not match.
  EXPECT_EQ(with({{"linux-x86_64", {{"url", "https://H/p.tar.gz"}, {"sha256", hex}}}}), std::nullopt);
  // Key order: "a" before "b", whatever the manifest's own order.
  EXPECT_EQ(with({{"b", {{"url", "https://h/p.tar.gz"}, {"sha256", "bb"}}},
                  {"a", {{"url", "https://h/p.tar.gz"}, {"sha256", "aa"}}}}),
            "aa");
  // An entry of the wrong type is skipped and does not end the search: "a" comes first and is a
  // string, and "b" is still found.
  EXPECT_EQ(with({{"a", "not an object"}, {"b", {{"url", "https://h/p.tar.gz"}, {"sha256", "bb"}}}}), "bb");
  EXPECT_EQ(with(nlohmann::json::array()), std::nullopt);
  EXPECT_EQ(with("text"), std::nullopt);
}

TEST_F(UpdaterFixture, InstallReplacesTheLaunchersFilesThenRestarts) {
  feed.publish("stable/latest.json", "1.0.6", new_launcher());
  const Update u = offered("stable/latest.json");
  const Updater up = updater("stable/latest.json");
  const Package p = test::run_awaitable(rt, up.download(u, rt.blocking(), dir / "p.tar.gz"));
  const Installation at = installation();

  std::atomic<int> restarts{0};
  std::vector<std::string> seen_at_restart;
  // The tree is read inside the callback, as a restart would replace the process at that point.
  // The swap must therefore be complete, and its working folder gone, before the callback runs;
  // the second comparison shows that nothing changes afterwards.
  test::run_awaitable(rt, up.install(u, p, at, rt.blocking(), [&] {
    ++restarts;
    seen_at_restart = tree(at.folder);
  }));
  EXPECT_EQ(restarts, 1);
  // The package's entries replace those of the same name whole; others stay.
  const std::vector<std::string> expected = {
      "launcher.log=kept",
      "resources/",
      "resources/THIRD-PARTY-NOTICES.txt=new notices",
      "resources/client/",
      "resources/client/tarnwick-client-1.21.1.jar=jar",
      "tarnwick-launcher=#!/bin/sh\necho new\n",
  };
  EXPECT_EQ(seen_at_restart, expected);
  EXPECT_EQ(tree(at.folder), expected);
  EXPECT_NE(fs::status(at.executable).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(p.file));  // nothing outlives the restart
}

TEST_F(UpdaterFixture, InstallRefusesABadPackageAndLeavesTheLauncherAlone) {
  const Installation at = installation();
  // Taken once for all four refusals below. They share one installation, so a change left by any
  // of them, including a leftover working folder, shows in the comparison at the end.
  const auto before = tree(at.folder);
  const Updater up = updater("stable/latest.json");
  int restarts = 0;
  auto restart = [&] { ++restarts; };

  // No program of the running program's name.
  feed.publish("stable/latest.json", "1.0.6", {TarEntry::file("other-program", "x", 0755)});
  Update u = offered("stable/latest.json");
  // The download succeeds because the package is properly signed; what it contains is judged only
  // by install, which looks for a program with the file name of the running executable.
  Package p = test::run_awaitable(rt, up.download(u, rt.blocking(), dir / "a.tar.gz"));
  EXPECT_EQ(error_of(rt, up.install(u, p, at, rt.blocking(), restart)), "the package holds no program tarnwick-launcher");

  // A program that is not executable.
  feed.publish("stable/latest.json", "1.0.7", {TarEntry::file("tarnwick-launcher", "x", 0644)});
  u = offered("stable/latest.json");
  p = test::run_awaitable(rt, up.download(u, rt.blocking(), dir / "b.tar.gz"));
  EXPECT_EQ(error_of(rt, up.install(u, p, at, rt.blocking(), restart)), "the package holds no program tarnwick-launcher");

  // An entry that would climb out of the installation.
  feed.publish("stable/latest.json", "1.0.8",
               {TarEntry::file("tarnwick-launcher", "x", 0755), TarEntry::file("../escaped", "evil")});
  u = offered("stable/latest.json");
  p = test::run_awaitable(rt, up.download(u, rt.blocking(), dir / "c.tar.gz"));
  EXPECT_NE(error_of(rt, up.install(u, p, at, rt.blocking(), restart)), "no error");
  // The installation is dir/install, so "../escaped" taken from there would land here. An escape
  // from a working folder inside the installation is caught by the final tree comparison instead.
  EXPECT_FALSE(fs::exists(dir / "escaped"));

  // A package changed on disk after its download is checked again.
  feed.publish("stable/latest.json", "1.0.9", new_launcher());
  u = offered("stable/latest.json");
  p = test::run_awaitable(rt, up.download(u, rt.blocking(), dir / "d.tar.gz"));
  // The replacement is a well-formed archive with an executable of the expected name, so only a
  // second signature check, made by install itself, can turn it down.
  test::write_file(p.file, test::package_bytes({TarEntry::file("tarnwick-launcher", "#!/bin/sh\nevil\n", 0755)}));
  EXPECT_EQ(error_of(rt, up.install(u, p, at, rt.blocking(), restart)),
            "the package signature does not match the package");

  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(tree(at.folder), before);
}

TEST_F(UpdaterFixture, AFailedReplaceRollsBack) {
  // Permission bits do not bind root, so the move that has to fail would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root moves read-only folders";
  feed.publish("stable/latest.json", "1.0.6", new_launcher());
  const Update u = offered("stable/latest.json");
  const Updater up = updater("stable/latest.json");
  const Package p = test::run_awaitable(rt, up.download(u, rt.blocking(), dir / "p.tar.gz"));
  const Installation at = installation();
  const auto before = tree(at.folder);
  // A folder without write permission cannot move to another parent.
  fs::permissions(at.folder / "resources", fs::perms::owner_read | fs::perms::owner_exec);
  int restarts = 0;
  EXPECT_NE(error_of(rt, up.install(u, p, at, rt.blocking(), [&] { ++restarts; })), "no error");
  // Write permission comes back because the contents of a read-only folder cannot be deleted,
  // which would hinder the removal of the temporary directory. The listing below needs only read
  // and search permission.
  fs::permissions(at.folder / "resources", fs::perms::owner_all);
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(tree(at.folder), before);
}

// A hostile feed's body without end is cut at the cap as it arrives: the
// manifest is never held whole, and the package never fills the cache.
TEST_F(UpdaterFixture, ManifestAndPackageAreCutAtTheirCaps) {
  feed.server.route("GET", "/feed/endless/latest.json", test::Reply::text(std::string(64 << 10, ' ')));
  feed.server.fault("GET", "/feed/endless/latest.json", test::Fault::endless());
  feed.server.route("GET", "/feed/long/latest.json", test::Reply::text(std::string(kMaxFeedDocumentBytes + 1, ' ')));
  // One body never ends and the other stops a single byte past the cap. Both must give the same
  // message, so the limit has to hold with or without an end in sight. Neither body contains JSON,
  // so a parser error would mean that the cap came too late.
  for (const std::string path : {"endless/latest.json", "long/latest.json"}) {
    EXPECT_EQ(error_of(rt, updater(path).check()), "the update manifest is larger than 4 MiB") << path;
  }
  // The same cap holds for the release list beside the manifests.
  feed.server.route("GET", "/feed/releases.json", test::Reply::text(std::string(64 << 10, ' ')));
  feed.server.fault("GET", "/feed/releases.json", test::Fault::endless());
  EXPECT_EQ(error_of(rt, list_releases(client, feed.base())),
            "GET " + feed.base() + "/releases.json: the release list is larger than 4 MiB");

  const std::string bytes = feed.publish("stable/latest.json", "1.0.6", new_launcher());
  const Update u = offered("stable/latest.json");
  // The fixture's updater() leaves the package cap at its default, so these settings are written
  // out again with the cap as the only difference.
  auto with_cap = [&](std::uint64_t cap) {
    UpdaterSettings s;
    s.current = *SemVer::parse("1.0.5");
    s.public_key = feed.key.public_key();
    s.endpoint = feed.base() + "/stable/latest.json";
    s.max_package_bytes = cap;
    return Updater(client, std::move(s));
  };
  const fs::path cache = dir / "cache";
  // A package of exactly the cap still comes; one byte more is refused.
  EXPECT_EQ(test::read_file(test::run_awaitable(rt, with_cap(bytes.size()).download(u, rt.blocking(), cache / "a"))
                                .file),
            bytes);
  // Removes the one download that was allowed to succeed, so that the is_empty check at the end
  // speaks only of what the refused downloads left.
  fs::remove(cache / "a");
  EXPECT_EQ(error_of(rt, with_cap(bytes.size() - 1).download(u, rt.blocking(), cache / "b")),
            fmt::format("the download is larger than {} bytes", bytes.size() - 1));

  Update endless = u;
  endless.download_url = feed.server.url("/packages/endless.tar.gz");
  feed.server.route("GET", "/packages/endless.tar.gz", test::Reply::text(std::string(64 << 10, 'p')));
  feed.server.fault("GET", "/packages/endless.tar.gz", test::Fault::endless());
  // The cap is 1048576 bytes, sixteen times the 65536-byte body. The signature carried over from u
  // does not match these bytes, but the cap must end the download before a signature can be looked
  // at.
  EXPECT_EQ(error_of(rt, with_cap(1 << 20).download(endless, rt.blocking(), cache / "c")),
            "the download is larger than 1 MiB");
  // Neither the package nor its temporary stays.
  EXPECT_TRUE(fs::is_empty(cache));
}

// An error page is told by its status, however long it is: the cap is for
// the documents themselves.
TEST_F(UpdaterFixture, AnErrorStatusIsToldWhateverItsPageHolds) {
  // One byte over the cap, so judging size before status would report "larger than 4 MiB" in place
  // of the 404. The cases below surround that edge: an empty page, a short one, one of exactly the
  // cap, one just past it and one without end.
  const std::string big(kMaxFeedDocumentBytes + 1, 'x');
  struct Case {
    std::string path;
    int status;
    std::string body;
    bool endless;
  } cases[] = {
      {"small404/latest.json", 404, "not here", false},
      {"big404/latest.json", 404, big, false},
      {"capped404/latest.json", 404, std::string(kMaxFeedDocumentBytes, 'x'), false},
      {"endless503/latest.json", 503, std::string(64 << 10, 'x'), true},
      {"empty500/latest.json", 500, "", false},
  };
  for (const auto& c : cases) {
    feed.server.route("GET", "/feed/" + c.path, test::Reply::text(c.body, c.status));
    if (c.endless) feed.server.fault("GET", "/feed/" + c.path, test::Fault::endless());
    const std::string url = feed.base() + "/" + c.path;
    const std::string kind = c.status < 500 ? "client" : "server";
    EXPECT_EQ(error_of(rt, updater(c.path).check()),
              fmt::format("HTTP status {} error ({} {}) for url ({})", kind, c.status,
                          http::reason_phrase(c.status), url))
        << c.path;
  }
  // The address appears twice in the expected text: list_releases puts "GET <address>: " in front
  // of the same status message that check gives on its own.
  feed.server.route("GET", "/feed/releases.json", test::Reply::text(big, 404));
  EXPECT_EQ(error_of(rt, list_releases(client, feed.base())),
            "GET " + feed.base() + "/releases.json: HTTP status client error (404 Not Found) for url (" + feed.base() +
                "/releases.json)");
}

// The updater promises https all the way: a redirect to a plain address is
// refused before anything is asked of it, for the manifest, the package and
// the release list alike; one to another https address is followed.
TEST_F(UpdaterFixture, RedirectsThatLeaveHttpsAreRefused) {
  // This server speaks plain http and offers a valid manifest, a correctly signed package and a
  // release list. A redirect that was followed would therefore succeed, which leaves the scheme as
  // the only ground for refusal.
  test::FakeHttpServer plain;
  const std::string bytes = test::package_bytes(new_launcher());
  plain.route("GET", "/latest.json",
              test::Reply::text(test::FakeUpdateFeed::manifest("1.0.6", plain.url("/p.tar.gz"), feed.key.sign(bytes))
                                    .dump()));
  plain.route("GET", "/p.tar.gz", test::Reply::text(bytes));
  plain.route("GET", "/releases.json", test::Reply::text(R"({"releases":[]})"));
  feed.server.route("GET", "/feed/away/latest.json", test::Reply::redirect(plain.url("/latest.json")));
  feed.server.route("GET", "/away/releases.json", test::Reply::redirect(plain.url("/releases.json")));
  const std::string published = feed.publish("stable/latest.json", "1.0.6", new_launcher());
  // A relative target is resolved against the address that was asked, so it stays on the feed's
  // https server and is followed.
  feed.server.route("GET", "/feed/moved/latest.json", test::Reply::redirect("/feed/stable/latest.json", 301));

  auto refusal = [&](const std::string& path) {
    return "refused a redirect to " + plain.url(path) + ": only https is allowed";
  };
  EXPECT_EQ(error_of(rt, updater("away/latest.json").check()), refusal("/latest.json"));
  EXPECT_EQ(error_of(rt, list_releases(client, feed.server.url("/away"))),
            "GET " + feed.server.url("/away/releases.json") + ": " + refusal("/releases.json"));

  const Update u = offered("moved/latest.json");
  EXPECT_EQ(u.version.to_string(), "1.0.6");
  Update away = u;
  away.download_url = feed.server.url("/packages/away.tar.gz");
  feed.server.route("GET", "/packages/away.tar.gz", test::Reply::redirect(plain.url("/p.tar.gz"), 307));
  EXPECT_EQ(error_of(rt, updater("stable/latest.json").download(away, rt.blocking(), dir / "cache/a.tar.gz")),
            refusal("/p.tar.gz"));
  EXPECT_FALSE(fs::exists(dir / "cache/a.tar.gz"));
  // The messages alone would not show that the redirect was refused in time; a count of zero
  // proves that the plain server was not contacted for the manifest, the release list or the
  // package.
  EXPECT_EQ(plain.request_count(), 0u);

  Update moved = u;
  moved.download_url = feed.server.url("/packages/moved.tar.gz");
  // The signature belongs to the bytes and not to the address, so the one in u still verifies when
  // the package arrives by way of another path.
  feed.server.route("GET", "/packages/moved.tar.gz", test::Reply::redirect(u.download_url, 302));
  const Package p = test::run_awaitable(rt, updater("stable/latest.json").download(moved, rt.blocking(), dir / "m"));
  EXPECT_EQ(test::read_file(p.file), published);
}

namespace {

// Runs an install's swap in a process of its own, killed (SIGKILL) just
// before step `stop`; `finished` when the swap ended before that step.
enum class Stopped { killed, finished };

// The swap needs a process of its own because SIGKILL cannot be caught: no destructor, catch block
// or rollback runs, and the disk stays exactly as it was at that step. The caller raises stop
// until the swap ends before reaching it, which is reported as finished.
Stopped swap_killed_at(const fs::path& package, const Installation& at, const fs::path& cache, int stop) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      // The package as the install command keeps it, under this pid.
      const fs::path own = package_file(cache);
      // Copied and not moved, since the caller uses the same package again for every value of
      // stop.
      fs::copy_file(package, own);
      replace_installation(own, at, [stop](int step) {
        if (step == stop) ::kill(::getpid(), SIGKILL);
      });
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only these two endings count as results. A child that exits with 1 after an exception, or dies
  // of another signal, throws here, so a broken swap cannot pass as one that finished.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Stopped::killed;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the swap failed");
  return Stopped::finished;
}

// Adds a line for each file its owner may execute, for example "tarnwick-launcher is executable".
// Without it, a recovery that restored the program's bytes but lost its mode would look whole.
std::vector<std::string> tree_with_modes(const fs::path& root) {
  std::vector<std::string> out = tree(root);
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && (fs::status(e.path()).permissions() & fs::perms::owner_exec) != fs::perms::none)
      out.push_back(fs::relative(e.path(), root).string() + " is executable");
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A launcher killed at any step of an install leaves, once the next start
// has recovered, the old installation or the new one whole, and neither the
// swap's folder nor its package.
TEST(UpdateRecovery, AKillAtAnyStepLeavesTheOldOrTheNewInstallationWhole) {
  test::TempDir dir;
  const fs::path package = dir / "package.tar.gz";
  std::vector<TarEntry> entries = new_launcher();
  // A top-level entry without an old counterpart. The package now covers both cases: names that
  // push an old entry aside and a name that only has to be put in.
  entries.push_back(TarEntry::file("CHANGES.txt", "only in the new one"));
  test::write_tar_gz(package, entries);
  auto old_launcher = [](const fs::path& folder) {
    test::write_file(folder / "tarnwick-launcher", "#!/bin/sh\necho old\n");
    fs::permissions(folder / "tarnwick-launcher", fs::perms::owner_all);
    test::write_file(folder / "resources/old-only.txt", "old");
    test::write_file(folder / "resources/THIRD-PARTY-NOTICES.txt", "old notices");
    test::write_file(folder / "launcher.log", "kept");
    return Installation{folder, folder / "tarnwick-launcher", {}};
  };
  const std::vector<std::string> old_tree = tree_with_modes(old_launcher(dir / "old").folder);
  const Installation whole = old_launcher(dir / "whole");
  // The reference for the new state comes from an undisturbed swap and not from a list written by
  // hand, so it follows changes to the package's entries.
  replace_installation(package, whole);
  const std::vector<std::string> new_tree = tree_with_modes(whole.folder);
  // If both trees were equal, every comparison in the loop would pass without saying anything.
  ASSERT_NE(old_tree, new_tree);

  bool became_new = false;
  // The number of steps is not fixed here: the loop ends at the first stop that the swap does not
  // reach. Each round has a folder of its own, so no round starts from the leftovers of another.
  for (int stop = 0;; ++stop) {
    SCOPED_TRACE("killed before step " + std::to_string(stop));
    const fs::path run = dir / ("run-" + std::to_string(stop));
    const Installation at = old_launcher(run / "install");
    const fs::path cache = run / "cache";
    fs::create_directories(cache);
    const Stopped how = swap_killed_at(package, at, cache, stop);
    if (how == Stopped::killed) {
      EXPECT_NE(tree_with_modes(at.folder), new_tree);  // a swap was under way
    }

    // Recovery runs in the parent while the child that made the swap is dead, as it would at the
    // next start of the launcher.
    recover_interrupted_update(at.folder, cache);
    const auto after = tree_with_modes(at.folder);
    EXPECT_TRUE(after == old_tree || after == new_tree) << testing::PrintToString(after);
    // Once the new set has begun to go in, it is finished, never undone.
    if (became_new) {
      EXPECT_EQ(after, new_tree);
    }
    // Remembers the outcome for the next, later kill. If a kill before step 5 recovers to the new
    // tree, one before step 6 must do so too; falling back to the old tree there would mean that
    // an already begun replacement was undone.
    became_new = after == new_tree;
    EXPECT_TRUE(fs::is_empty(cache));
    if (how == Stopped::finished) {
      EXPECT_EQ(after, new_tree);
      // Every earlier round was killed, or the loop would have ended there. Finishing at 5 or
      // later therefore proves that kills before steps 0 to 4 were all tried.
      EXPECT_GT(stop, 4);
      break;
    }
  }
}

namespace {

// A token of a run that is not this one.
std::string other_token() {
  // The second value is used only if this run's token happens to be the first, so the result
  // differs from it in every case.
  return std::string(files::run_token()) == "tw00000000000000ff" ? "tw00000000000000fe" : "tw00000000000000ff";
}

}  // namespace

// Only a dead launcher's swap (named by a run, its lock free) and an ended
// run's package are the start's to take, and only by their names and kinds;
// a live one's are left as they are, and so is an earlier version's swap,
// which a process id alone cannot prove dead.
TEST(UpdateRecovery, LeavesWhatIsNotADeadLaunchersOwn) {
  test::TempDir dir;
  const fs::path folder = dir / "install";
  const fs::path cache = dir / "cache";
  const std::string other = other_token();
  const std::string dead = std::to_string(test::dead_pid());
  tw::test::LiveProcess child;
  ASSERT_GT(child.pid, 0);
  const std::string live = std::to_string(child.pid);
  // A swap that never began (no record of the entries): only its folder goes.
  test::write_file(folder / (".update-" + other + "-0") / "new/tarnwick-launcher", "half");
  // A live launcher's swap under way (its folder locked), whatever it holds.
  test::write_file(folder / (".update-tw0000000000000abc-7") / "old/tarnwick-launcher", "old");
  // The lock alone marks this swap as live, so held has to stay in scope until recovery has run.
  // Were it released earlier, the folder would look like one left by a dead run.
  const platform::Folder held = platform::Folder::open_itself(folder / ".update-tw0000000000000abc-7");
  ASSERT_TRUE(held.try_lock());
  // An earlier version's swaps, named by a process id.
  test::write_file(folder / (".update-" + dead + "-5") / "new/tarnwick-launcher", "half");
  test::write_file(folder / (".update-" + live + "-6") / "new/tarnwick-launcher", "half");
  // Not a swap's name, or not a folder.
  test::write_file(folder / (".update-" + other + "-x") / "new/a", "a");
  test::write_file(folder / (".update-" + other) / "new/a", "a");
  test::write_file(folder / (".update-" + other + "-1"), "a file");
  test::write_file(dir / "elsewhere/new/a", "a");
  // The name is that of a proper swap, and the folder behind it resembles one that never began,
  // which recovery would clear away. Following the link would delete files outside the
  // installation.
  fs::create_directory_symlink(dir / "elsewhere", folder / (".update-" + other + "-2"));
  // A record this launcher does not write is not acted on.
  test::write_file(folder / (".update-" + other + "-3") / "entries", std::string("../escape\0", 10));
  // Both working folders exist, so the content of the record is the only thing that keeps recovery
  // from acting. The explicit length 10 keeps the closing zero byte after the nine characters of
  // "../escape".
  fs::create_directories(folder / (".update-" + other + "-3") / "new");
  fs::create_directories(folder / (".update-" + other + "-3") / "old");
  test::write_file(folder / "tarnwick-launcher", "current");

  // Carries this run's own token, so recovery must take the package for one still in use and leave
  // it.
  const std::string mine = std::string(files::run_token()) + "-0";
  test::write_file(cache / ("launcher-update-" + dead + "-0.tar.gz"), "dead");
  test::write_file(cache / ("launcher-update-" + other + "-0.tar.gz"), "ended");
  // An earlier run that had this process's id.
  test::write_file(cache / ("launcher-update-" + std::to_string(::getpid()) + "-0.tar.gz"), "earlier");
  test::write_file(cache / ("launcher-update-" + live + "-0.tar.gz"), "live");
  test::write_file(cache / ("launcher-update-" + mine + ".tar.gz"), "this run's");
  test::write_file(cache / ("launcher-update-" + dead + "-0.zip"), "other");
  test::write_file(cache / ("launcher-update-" + other + ".tar.gz"), "not numbered");
  test::write_file(cache / ("launcher-update-" + dead + "-1.tar.gz") / "x", "a folder");
  test::write_file(cache / "launcher-update-0-0.tar.gz", "pid 0");

  recover_interrupted_update(folder, cache);
  // The link stays, and nothing it leads to was touched.
  EXPECT_TRUE(fs::is_symlink(folder / (".update-" + other + "-2")));
  EXPECT_EQ(test::read_file(dir / "elsewhere/new/a"), "a");
  // Taken away before the listing, where a link to a folder would show up as a plain "/" line.
  // fs::remove deletes the link itself and not its target.
  fs::remove(folder / (".update-" + other + "-2"));
  // The expected names contain process ids and a token that vary from run to run, so their order
  // cannot be written down beforehand; sorting brings them into the order that tree() uses.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Of all the planted entries only the other run's "-0" folder is gone: its name fits, nobody
  // holds its lock and it has no record. The two folders named by a process id stay, whether that
  // process is dead or alive.
  EXPECT_EQ(tree(folder), sorted({
                              ".update-" + other + "-1=a file",
                              ".update-" + other + "-3/",
                              ".update-" + other + "-3/entries=" + std::string("../escape\0", 10),
                              ".update-" + other + "-3/new/",
                              ".update-" + other + "-3/old/",
                              ".update-" + other + "-x/",
                              ".update-" + other + "-x/new/",
                              ".update-" + other + "-x/new/a=a",
                              ".update-" + other + "/",
                              ".update-" + other + "/new/",
                              ".update-" + other + "/new/a=a",
                              ".update-tw0000000000000abc-7/",
                              ".update-tw0000000000000abc-7/old/",
                              ".update-tw0000000000000abc-7/old/tarnwick-launcher=old",
                              ".update-" + dead + "-5/",
                              ".update-" + dead + "-5/new/",
                              ".update-" + dead + "-5/new/tarnwick-launcher=half",
                              ".update-" + live + "-6/",
                              ".update-" + live + "-6/new/",
                              ".update-" + live + "-6/new/tarnwick-launcher=half",
                              "tarnwick-launcher=current",
                          }));
  // Three packages are gone: those of the dead process, of the other run and of the earlier run
  // with this process's id. That last id belongs to a living process, but this run marks its
  // packages with its token, so the file cannot be its own.
  EXPECT_EQ(tree(cache), sorted({
                             "launcher-update-" + dead + "-0.zip=other",
                             "launcher-update-" + dead + "-1.tar.gz/",
                             "launcher-update-" + dead + "-1.tar.gz/x=a folder",
                             "launcher-update-" + live + "-0.tar.gz=live",
                             "launcher-update-" + mine + ".tar.gz=this run's",
                             "launcher-update-" + other + ".tar.gz=not numbered",
                             "launcher-update-0-0.tar.gz=pid 0",
                         }));
}

// A swap's "new" and "old" are real folders: planted as links (to the home
// folder, to a user's folder), the next start moves nothing out of them nor
// into them, whatever the swap's record names.
TEST(UpdateRecovery, APlantedSwapsLinkedFoldersLeadNowhere) {
  test::TempDir dir;
  const fs::path folder = dir / "install";
  const fs::path home = dir / "home";
  const fs::path user = dir / "user";
  test::write_file(home / "Documents" / "letter.txt", "the user's letter");
  fs::create_directories(user);
  test::write_file(folder / "tarnwick-launcher", "current");
  // Each mark gets two traps, once under the process id of a dead process and once under a run
  // token. In the first trap "new" leads to the home folder, so acting on the record would pull
  // Documents into the installation. In the second "old" leads to the user's folder, so the
  // current launcher would be moved there and the planted one put in its place.
  for (const std::string& mark : {std::to_string(test::dead_pid()), other_token()}) {
    const fs::path into = folder / (".update-" + mark + "-0");
    fs::create_directories(into / "old");
    fs::create_directory_symlink(home, into / "new");
    test::write_file(into / "entries", std::string("Documents\0", 10));
    const fs::path aside = folder / (".update-" + mark + "-1");
    test::write_file(aside / "new" / "tarnwick-launcher", "planted");
    fs::create_directory_symlink(user, aside / "old");
    test::write_file(aside / "entries", std::string("tarnwick-launcher\0", 18));
  }

  // The cache folder was never created here, so recovery also has to cope with one that does not
  // exist.
  recover_interrupted_update(folder, dir / "cache");
  EXPECT_EQ(test::read_file(home / "Documents" / "letter.txt"), "the user's letter");
  // symlink_status looks at the name itself, so even a dangling link called Documents would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Documents")));
  EXPECT_TRUE(fs::is_empty(user));
  EXPECT_EQ(test::read_file(folder / "tarnwick-launcher"), "current");
}

// A swap's folders checked before every step: "old" swapped for a link to a
// user's folder while the swap runs stops it, and nothing reaches that folder.
TEST(UpdateRecovery, AFolderOfTheSwapChangedMidwayStopsIt) {
  test::TempDir dir;
  const fs::path package = dir / "package.tar.gz";
  test::write_tar_gz(package, new_launcher());
  const fs::path folder = dir / "install";
  test::write_file(folder / "tarnwick-launcher", "#!/bin/sh\necho old\n");
  fs::permissions(folder / "tarnwick-launcher", fs::perms::owner_all);
  test::write_file(folder / "resources/THIRD-PARTY-NOTICES.txt", "old notices");
  const Installation at{folder, folder / "tarnwick-launcher", {}};
  const fs::path user = dir / "user";
  fs::create_directories(user);
  const auto before = tree(folder);
  std::string error;
  try {
    replace_installation(package, at, [&](int step) {
      // Acts once, partway through, when the swap has already made its folders. The real "old" is
      // renamed and kept, and a link takes its name, so the path still resolves to a folder and
      // only a check of the folder's identity or kind can notice the change.
      if (step != 3) return;
      for (const auto& e : fs::directory_iterator(folder)) {
        if (!e.path().filename().string().starts_with(".update-")) continue;
        fs::rename(e.path() / "old", dir / "moved-old");
        fs::create_directory_symlink(user, e.path() / "old");
      }
    });
  } catch (const Error& e) {
    error = e.text();
  }
  // Only the two ends of the message are compared, because the folder's name between them differs
  // from run to run.
  EXPECT_TRUE(error.starts_with("the update's folder ") && error.ends_with(" changed while the update used it"))
      << error;
  EXPECT_TRUE(fs::is_empty(user));
  std::vector<std::string> after;
  for (const auto& line : tree(folder))
    if (!line.starts_with(".update-")) after.push_back(line);
  // Lines of the swap's own folder are filtered out, so the test allows it to remain after the
  // failure; the launcher's own files must be just as they were before.
  EXPECT_EQ(after, before);
}
