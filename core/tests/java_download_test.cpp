/*
 * Runs the Java runtime install from end to end against a local fake HTTP server: look up the
 * asset for a major version, download its archive, check the digest, unpack into
 * `temurin-21.partial` and move that to `temurin-21`. The fixture serves both the lookup reply and
 * the archive, and the tests break one stage at a time. They then look at three things: the error
 * text, the requests the server recorded, and what is left under `runtimes`. The shared-files lock
 * is process-wide state that an install holds while it runs, so one test also sets it against a
 * clean-up.
 */
#include "java/download.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "files/shared_files_lock.hpp"
#include "report/failure.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/run_awaitable.hpp"
#include "support/small_disk.hpp"

namespace tw::java {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using test::Reply;

const std::string kApiPath = "/v3/assets/latest/21/hotspot";
const std::string kArchive = "OpenJDK21U-jre_x64_linux_hotspot_21.0.5_11.tar.gz";
// Where the archive waits for its unpack: named after the runtime, so the
// next start knows it as a killed install's.
const std::string kDownloaded = "temurin-21.partial.tar.gz";

// `runtimes` is built from `data`, so `data` has to stay declared before it. The folder itself is
// not created here, which lets a test check that an early failure did not create it either.
struct JavaDownload : ::testing::Test {
  test::TempDir data;
  // Kept apart from `data` because one test lists the whole of `data` and expects `runtimes` alone
  // in it.
  test::TempDir scratch;
  FakeHttpServer server;
  async::Runtime runtime{2, 1};
  http::HttpClient client = http::http_client();
  fs::path runtimes = data / "runtimes";
  std::string archive_bytes;

  // Serves `entries` as the one asset of major 21 under `name`.
  void serve(const std::vector<test::TarEntry>& entries, const std::string& name = kArchive,
             std::string checksum = "") {
    test::write_tar_gz(scratch / "a.tar.gz", entries);
    archive_bytes = test::read_file(scratch / "a.tar.gz");
    // An empty `checksum` stands for the real digest of the archive; a test passes its own to
    // cause a mismatch.
    if (checksum.empty()) checksum = test::sha256_hex(archive_bytes);
    // The route and the link keep the standard file name even when the lookup reply carries
    // another `name`, so downloads are counted at one path in every test.
    server.route("GET", "/files/" + kArchive, Reply{200, {}, archive_bytes});
    serve_api(nlohmann::json::array({asset(name, checksum, archive_bytes.size())}).dump());
  }
  // May be called again within a test: the later body takes the place of the earlier one.
  void serve_api(std::string body) {
    server.route("GET", kApiPath, Reply{200, {{"Content-Type", "application/json"}}, std::move(body)});
  }
  nlohmann::json asset(const std::string& name, const std::string& checksum, std::size_t size) {
    return {{"release_name", "jdk-21.0.5+11"},
            {"binary",
             {{"os", "linux"},
              {"package",
               {{"checksum", checksum}, {"link", server.url("/files/" + kArchive)}, {"name", name}, {"size", size}}}}}};
  }

  // The profile is fixed to Linux, so the expected address and messages do not follow the host.
  // `pause` is the wait between attempts to move the unpacked folder into place.
  JavaDownloadOptions options(std::chrono::milliseconds pause = std::chrono::milliseconds(250)) {
    return {.adoptium = server.base_url(), .profile = &version::linux_profile(), .move_pause = pause};
  }

  JavaInstall install(JavaDownloadOptions o) {
    return test::run_awaitable(runtime,
                               install_java_runtime(client, runtime.blocking(), data.path(), 21, std::move(o)));
  }
  JavaInstall install() { return install(options()); }

  // Returns the text "no error" when the install succeeds, so a test that expects a failure must
  // compare against that text. Exceptions of other types pass through and fail the test.
  std::string failure(JavaDownloadOptions o) {
    try {
      install(std::move(o));
    } catch (const Error& e) {
      return e.text();
    }
    return "no error";
  }
  std::string failure() { return failure(options()); }
  // The failure's kind as the page reads it; "none" without one.
  std::string failure_kind(JavaDownloadOptions o) {
    try {
      install(std::move(o));
    } catch (const Error& e) {
      return tw::failure_of(e) ? record::write_json(*tw::failure_of(e)) : "none";
    }
    return "no error";
  }

  // Compares the path without its query, so lookups count under `kApiPath` although their full
  // targets carry parameters.
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  // The full lookup address with the query parameters in the order the client sends them, since
  // tests compare it as text.
  std::string api_address() const {
    return server.url(kApiPath + "?architecture=" + version::linux_profile().adoptium_arch +
                      "&image_type=jre&os=linux&vendor=eclipse");
  }
};

TEST_F(JavaDownload, InstallsThenReusesTheRuntime) {
  serve(test::fake_jre_entries("jdk-21.0.5+11-jre", "21.0.5"));
  const auto first = install();
  EXPECT_EQ(first.version, "21.0.5");
  EXPECT_EQ(first.path, runtimes / "temurin-21" / "jdk-21.0.5+11-jre" / "bin" / "java");
  // The unpack has to carry over the execute permission from the archive, or the runtime could not
  // be started.
  EXPECT_EQ(::access(first.path.c_str(), X_OK), 0);
  ASSERT_EQ(server.requests().front().target.substr(0, kApiPath.size()), kApiPath);
  EXPECT_EQ(server.url(server.requests().front().target), api_address());
  EXPECT_FALSE(fs::exists(runtimes / kDownloaded));
  EXPECT_FALSE(fs::exists(runtimes / "temurin-21.partial"));

  server.clear_requests();
  EXPECT_EQ(install(), first);
  // A second install still asks the API once but finds the runtime in place and does not fetch the
  // archive.
  EXPECT_EQ(requests_to(kApiPath), 1u);
  EXPECT_EQ(requests_to("/files/" + kArchive), 0u);
}

// The install shares the shared-files lock from its first request to its
// end, so a clean-up is refused while the archive is still arriving; and an
// install waits while a clean-up holds the lock.
TEST_F(JavaDownload, InstallAndCleanUpExcludeEachOther) {
  serve(test::fake_jre_entries("jre", "21.0.5"));
  // Holds the archive back for 800 ms, which leaves time to try the lock while the install is
  // under way.
  server.fault("GET", "/files/" + kArchive, test::Fault::delay(std::chrono::milliseconds(800)));
  auto installing = asio::co_spawn(runtime.executor(),
                                   install_java_runtime(client, runtime.blocking(), data.path(), 21, options()),
                                   asio::use_future);
  // Waits up to about 5 seconds (500 times 10 ms) for the archive request, the sign that the
  // install has passed its lookup and must be holding the lock.
  for (int i = 0; i < 500 && requests_to("/files/" + kArchive) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(requests_to("/files/" + kArchive), 1u);
  EXPECT_FALSE(files::shared_files_lock().try_alone());
  ASSERT_EQ(installing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(fs::exists(installing.get().path));
  // The guard obtained here is a temporary and is given up with this statement, so the lock can be
  // taken again further down.
  EXPECT_TRUE(files::shared_files_lock().try_alone());

  // Without the earlier runtime the second install has a full download to do, and with the request
  // log emptied any count comes from it alone.
  fs::remove_all(runtimes);
  server.clear_requests();
  auto alone = files::shared_files_lock().try_alone();
  ASSERT_TRUE(alone);
  auto waiting = asio::co_spawn(runtime.executor(),
                                install_java_runtime(client, runtime.blocking(), data.path(), 21, options()),
                                asio::use_future);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // No lookup was sent either, so the lock comes before the first request and not just before the
  // download.
  EXPECT_EQ(requests_to(kApiPath), 0u);
  alone.reset();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get().version, "21.0.5");
}

TEST_F(JavaDownload, InstallerSourceUsesTheSameInstall) {
  serve(test::fake_jre_entries("jre", "21.0.5"));
  const auto source = java_source(runtime.blocking(), options());
  const auto installed = test::run_awaitable(runtime, source.install_runtime(client, data.path(), 21));
  EXPECT_EQ(installed.path, runtimes / "temurin-21" / "jre" / "bin" / "java");
  EXPECT_EQ(source.from_program(installed.path), installed);
  // A bare program name has no `bin` folder above it, so it is refused as in
  // `java_install_from_exe`.
  EXPECT_THROW(source.from_program("java"), Error);
}

TEST_F(JavaDownload, ReplacesDamagedRuntimeAndLeftOverUnpack) {
  serve(test::fake_jre_entries("jre", "21.0.5"));
  // A program and a `jvm.cfg` without `modules` or `rt.jar` do not make a Java home, so the
  // install must replace this folder instead of reusing it.
  test::write_file(runtimes / "temurin-21" / "jre" / "bin" / "java", "old");
  test::write_file(runtimes / "temurin-21" / "jre" / "lib" / "jvm.cfg", "old");  // no modules, no rt.jar
  test::write_file(runtimes / "temurin-21.partial" / "stale", "x");
  EXPECT_EQ(install().version, "21.0.5");
  EXPECT_EQ(test::read_file(runtimes / "temurin-21" / "jre" / "lib" / "modules"), "modules");
  // Would be here if the old unpack folder had been filled up again and moved, instead of being
  // emptied first.
  EXPECT_FALSE(fs::exists(runtimes / "temurin-21" / "stale"));
  EXPECT_EQ(requests_to("/files/" + kArchive), 1u);
}

TEST_F(JavaDownload, ReusesAnIntactArchive) {
  serve(test::fake_jre_entries("jre", "21.0.5"));
  // Must follow `serve`, which sets `archive_bytes`. The file matches the served digest, so the
  // install can unpack it without a request, and removes it afterwards.
  test::write_file(runtimes / kDownloaded, archive_bytes);
  EXPECT_EQ(install().version, "21.0.5");
  EXPECT_EQ(requests_to("/files/" + kArchive), 0u);
  EXPECT_FALSE(fs::exists(runtimes / kDownloaded));
}

TEST_F(JavaDownload, ReplyFailures) {
  serve_api("[]");
  EXPECT_EQ(failure(), "no Temurin 21 JRE for linux " + version::linux_profile().adoptium_arch);

  // The empty reply still stands, because the route matches the path and not the query; just the
  // system and architecture in the message change.
  JavaDownloadOptions windows = options();
  windows.profile = &version::windows_profile();
  EXPECT_EQ(failure(windows), "no Temurin 21 JRE for windows x64");
  EXPECT_EQ(failure_kind(windows), R"({"kind":"no_java","java":"21","system":"windows x64"})");
  EXPECT_NE(server.requests().back().target.find("architecture=x64&image_type=jre&os=windows&vendor=eclipse"),
            std::string::npos);

  // The digest and size are dummies: reading the reply stops at the missing field, before either
  // could matter.
  auto a = asset(kArchive, "00", 1);
  a.erase("release_name");
  serve_api(nlohmann::json::array({a}).dump());
  // `rfind` with position 0 tests for a prefix, so the parser may add detail after the field name.
  EXPECT_EQ(failure().rfind("unexpected JSON from " + api_address() + ": missing field `release_name`", 0), 0u)
      << failure();

  server.fault("GET", kApiPath, test::Fault::status(503));
  EXPECT_EQ(failure().rfind("GET " + api_address(), 0), 0u);
  // None of the failures above may create the folder, since they all come before there is anything
  // to store.
  EXPECT_FALSE(fs::exists(runtimes));
}

TEST_F(JavaDownload, PackageNameMustBeAPlainFileName) {
  // Covers parent steps, both kinds of slash, a drive prefix and the two dot names. The Windows
  // forms are refused under the Linux profile too.
  for (const char* name : {"../x.tar.gz", "a/b.tar.gz", "a\\b.zip", "C:x.zip", ".", ".."}) {
    serve(test::fake_jre_entries("jre", "21"), name);
    EXPECT_NE(failure(), "no error") << name;
  }
  EXPECT_EQ(requests_to("/files/" + kArchive), 0u);
  // Where `../x.tar.gz` would land if it were joined to `runtimes`.
  EXPECT_FALSE(fs::exists(data / "x.tar.gz"));
}

TEST_F(JavaDownload, WrongDigestFailsBeforeUnpacking) {
  // Has the length of a SHA-256 digest in hex, so it fails by comparison with the archive and not
  // by its form.
  serve(test::fake_jre_entries("jre", "21"), kArchive, std::string(64, 'a'));
  EXPECT_NE(failure().find("download failed: " + server.url("/files/" + kArchive)), std::string::npos);
  EXPECT_FALSE(fs::exists(runtimes / "temurin-21"));
  EXPECT_FALSE(fs::exists(runtimes / "temurin-21.partial"));
}

TEST_F(JavaDownload, HostileArchivesStayInsideRuntimes) {
  // Each archive aims at a place inside `data`, where the listing below would show it. From
  // `temurin-21.partial/jre`, three steps up pass the unpack folder and `runtimes` and reach
  // `data`, so the first entry means `data/x`. The second uses an absolute path, and the third
  // goes through a link that leads the same three steps up.
  const std::vector<std::vector<test::TarEntry>> archives = {
      {test::TarEntry::file("jre/../../../x", "evil")},
      {test::TarEntry::file((data / "abs").string(), "evil")},
      {test::TarEntry::symlink("jre/out", "../../.."), test::TarEntry::file("jre/out/x", "evil")},
  };
  for (const auto& entries : archives) {
    serve(entries);
    EXPECT_NE(failure(), "no error");
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(data.path())) top.push_back(e.path().filename().string());
    EXPECT_EQ(top, (std::vector<std::string>{"runtimes"}));
    EXPECT_FALSE(fs::exists(runtimes / "temurin-21"));
    // The failed install takes its archive and unpack folder with it.
    EXPECT_TRUE(fs::is_empty(runtimes));
  }
}

TEST_F(JavaDownload, MissingFilesRemoveTheUnpackFolder) {
  auto entries = test::fake_jre_entries("jre", "21");
  // Takes away a file that a home needs. The archive still unpacks without error, so the failure
  // has to come from the check of the unpacked tree.
  std::erase_if(entries, [](const test::TarEntry& e) { return e.name == "jre/lib/modules"; });
  serve(entries);
  EXPECT_EQ(failure(), "the downloaded Java is missing files");
  EXPECT_FALSE(fs::exists(runtimes / "temurin-21.partial"));
  EXPECT_FALSE(fs::exists(runtimes / kDownloaded));
  EXPECT_FALSE(fs::exists(runtimes / "temurin-21"));
}

// An install that fails after its download (the disk fills up while it
// unpacks, the archive does not unpack) removes the archive and the unpack
// folder it made, so a full disk is free again at once; what else
// `runtimes` holds stays byte for byte.
TEST_F(JavaDownload, AFailedInstallRemovesWhatItMade) {
  // Bytes that do not compress, so the archive and its unpack each take
  // their whole size on the disk.
  const std::string big = test::incompressible(256 * 1024);
  auto entries = test::fake_jre_entries("jre", "21");
  entries.push_back(test::TarEntry::file("jre/lib/big", big));
  struct Case {
    std::string name;
    bool small_disk;
  };
  const std::vector<Case> cases = {
      {"the archive does not unpack", false},
      {"the disk fills up while it unpacks", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous round before the small disk is set up at this path, since a mounted
    // folder could not be removed this way.
    fs::remove_all(runtimes);
    std::optional<test::SmallDisk> disk;
    // The archive takes at least 256 KiB because `big` does not compress, and unpacking `big`
    // needs 256 KiB more. Together that is 512 KiB, above the 448 KiB of the disk, so the download
    // fits and the unpack does not.
    if (c.small_disk) {
      // Room for the archive and the other runtime, not for the unpack.
      disk.emplace(448 * 1024, runtimes);
      // The last case: what ran before it still counts.
      if (!disk->mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    }
    fs::create_directories(runtimes);
    test::write_file(runtimes / "temurin-17" / "release", "JAVA_VERSION=\"17\"\n");
    test::write_file(runtimes / "notes.txt", "the user's");
    serve(entries);
    if (!c.small_disk) {
      // Cut short after its digest was taken: the download passes, the
      // unpack fails part-way.
      archive_bytes.resize(archive_bytes.size() / 2);
      server.route("GET", "/files/" + kArchive, Reply{200, {}, archive_bytes});
      // Digest and size are taken again from the shortened bytes; with the old ones the download
      // check would fail and the unpack would not be reached.
      serve_api(nlohmann::json::array({asset(kArchive, test::sha256_hex(archive_bytes), archive_bytes.size())}).dump());
    }
    EXPECT_NE(failure(), "no error");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(runtimes)) left.push_back(e.path().filename().string());
    // A directory iterator gives names in no set order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "temurin-17"}));
    EXPECT_EQ(test::read_file(runtimes / "notes.txt"), "the user's");
    EXPECT_EQ(test::read_file(runtimes / "temurin-17" / "release"), "JAVA_VERSION=\"17\"\n");
    if (c.small_disk) {
      // The space is back: a file as large as the archive fits again.
      EXPECT_NO_THROW(test::write_file(runtimes / "after", big));
    }
  }
}

TEST_F(JavaDownload, MoveGivesUpAfterTwentyAttempts) {
  serve(test::fake_jre_entries("jre", "21"));
  // Something takes the runtime's name while the archive downloads.
  server.route("GET", "/files/" + kArchive, [this](const test::RecordedRequest&) {
    // Written while the archive is requested, so after the install has looked for an existing
    // runtime and before it moves its own. A folder with something in it cannot be replaced by a
    // rename, so each attempt fails.
    test::write_file(runtimes / "temurin-21" / "blocker", "x");
    return Reply{200, {}, archive_bytes};
  });
  const auto pause = std::chrono::milliseconds(20);
  const auto start = std::chrono::steady_clock::now();
  const std::string text = failure(options(pause));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text.rfind("moving Java into " + (runtimes / "temurin-21").string() + ": ", 0), 0u) << text;
  // Twenty attempts have 19 pauses between them: with 20 ms each, at least 380 ms.
  EXPECT_GE(waited, 19 * pause);
  EXPECT_FALSE(fs::exists(runtimes / "temurin-21.partial"));
  EXPECT_FALSE(fs::exists(runtimes / kDownloaded));
  // Not the install's: what took the name stays.
  EXPECT_EQ(test::read_file(runtimes / "temurin-21" / "blocker"), "x");
}

}  // namespace
}  // namespace tw::java
