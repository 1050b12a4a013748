/*
 * Runs the version installer against a local HTTP server and checks the record it returns, the
 * files it leaves on disk, the requests it makes and the errors it raises. The fixture keeps the
 * served documents as JSON members, and its routes turn them into text only when a request comes,
 * so a test changes a member first, then installs, and the digests that point at the document
 * follow. The installer's coroutine is driven to its end on the fixture's runtime, while the
 * request handlers and the Java hooks note the progress stage they were called in. A second
 * fixture builds on the first with a version document whose native libraries come in separate
 * jars, which the installer has to unpack into the instance folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "files/atomic_file.hpp"
#include "files/data_dir.hpp"
#include "files/run_mark.hpp"
#include "instance/meta.hpp"
#include "leftovers/leftovers.hpp"
#include "report/failure.hpp"
#include "support/digest.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"
#include "version/installer.hpp"

using namespace tw;
using namespace tw::version;
using json = nlohmann::ordered_json;
using tw::test::Reply;

namespace {

namespace fs = std::filesystem;

using tw::test::sha1_hex;

// The cast to unsigned char comes first because toupper is undefined for a negative char value.
// The result makes a digest file in capitals, so the first test can see that a digest is compared
// and recorded in one letter case.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The file bodies the server hands out. Digests and sizes in the documents are computed from these
// strings, so a changed body needs no other edit.
const std::string kLoaderJar = "fabric loader jar bytes";
const std::string kAsmJar = "asm 9.7 jar";
const std::string kIntermediaryJar = "intermediary jar";
const std::string kBrigadierJar = "brigadier jar bytes";
const std::string kNativesJar = "lwjgl natives for linux";
const std::string kClientJar = "the game client jar";
const std::string kAssetOne = "asset one";
const std::string kAssetTwo = "asset two, longer";

// The outside services of one install, all on one local server: the
// documents are kept as JSON so a test can spoil one part of them.
class VersionInstaller : public ::testing::Test {
 public:
  // Documents hold absolute addresses, so each is built from server.url() here rather than written
  // out as a constant.
  void SetUp() override {
    services.endpoints.version_manifest = server.url("/mc/game/version_manifest_v2.json");
    services.endpoints.asset_store = server.url("/assets");
    services.endpoints.fabric_meta = server.url("/v2");
    // This is the default Maven, used for the one profile library that names no "url". It ends in
    // a slash, and the address in the expected warning has a single slash at the join.
    services.endpoints.fabric_maven = server.url("/maven/");
    // A plain pointer into rt: the runtime has to outlive services, which the order of the members
    // below provides.
    services.blocking = &rt.blocking();
    services.client = http::http_client();
    // Takes the place of a real runtime download: it creates no file and answers with the same
    // Java 21 path whatever major version is asked for, so tests look at runtime_majors to see the
    // request. A coroutine lambda reaches its captures through the closure, which must therefore
    // live as long as the coroutine; keeping it in services does that.
    services.java.install_runtime = [this](http::HttpClient, fs::path data, std::uint32_t major)
        -> asio::awaitable<JavaInstall> {
      note_stage();
      runtime_majors.push_back(major);
      co_return JavaInstall{files::runtimes_dir(data) / "java-21" / "bin" / "java", "21.0.5"};
    };
    // Answers for a Java program chosen by the user without running it. Its version differs from
    // the one above, so a record shows which of the two hooks supplied it.
    services.java.from_program = [this](const fs::path& program) {
      note_stage();
      return JavaInstall{program, "17.0.12"};
    };

    // Has no trailing slash, because the profile below adds one slash or three to see that they
    // are trimmed. Untrimmed, the asm jar would be asked for as "/maven///org/..." and the lookup
    // in the maven map would miss.
    const std::string m = server.url("/maven");
    // Each part has a job: the demo and Windows arguments must drop out, asm 9.6 must give way to
    // the loader's 9.7, brigadier has no path so that one must be derived from its name, the
    // Windows natives are ruled out, and the last library offers no download. The empty digest and
    // zero size of the index are filled in by version_text().
    version = {
        {"id", "1.21.1"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"arguments",
         {{"game",
           json::array({"--username", "${auth_player_name}",
                        {{"rules", {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}},
                         {"value", "--demo"}}})},
          {"jvm", json::array({{{"rules", {{{"action", "allow"}, {"os", {{"name", "linux"}}}}}},
                                {"value", "-Dlinux"}},
                               {{"rules", {{{"action", "allow"}, {"os", {{"name", "windows"}}}}}},
                                {"value", "-Dwindows"}},
                               "-cp", "${classpath}"})}}},
        {"assetIndex", {{"id", "17"}, {"sha1", ""}, {"size", 0}, {"url", server.url("/indexes/17.json")}}},
        {"downloads", {{"client", file_ref(kClientJar, "/client.jar")}}},
        {"libraries",
         json::array({
             library("org.ow2.asm:asm:9.6", "org/ow2/asm/asm/9.6/asm-9.6.jar", "old asm", "/lib/asm.jar"),
             library("com.mojang:brigadier:1.2.9", std::nullopt, kBrigadierJar, "/lib/brigadier.jar"),
             with_rules(library("org.lwjgl:lwjgl:3.3.3:natives-linux", std::nullopt, kNativesJar,
                                "/lib/natives-linux.jar"),
                        "linux"),
             with_rules(library("org.lwjgl:lwjgl:3.3.3:natives-windows", std::nullopt, "win",
                                "/lib/natives-windows.jar"),
                        "windows"),
             json{{"name", "x:no-downloads:1"}},
         })},
        {"javaVersion", {{"majorVersion", 21}}},
        {"type", "release"},
    };
    // Three names but two different hashes: the first and third share one object, so it is to be
    // downloaded and indexed once.
    assets = {{"objects",
               {{"a/one.png", {{"hash", sha1_hex(kAssetOne)}, {"size", kAssetOne.size()}}},
                {"b/two.ogg", {{"hash", sha1_hex(kAssetTwo)}, {"size", kAssetTwo.size()}}},
                {"c/same-as-one.png", {{"hash", sha1_hex(kAssetOne)}, {"size", kAssetOne.size()}}}}}};
    // The expected pick is 0.16.9. The beta ahead of it is listed first but not stable, so taking
    // the first entry or the newest one would be noticed.
    loaders = json::array({{{"loader", {{"version", "0.17.0-beta.1"}, {"stable", false}}}},
                           {{"loader", {{"version", "0.16.9"}, {"stable", true}}}},
                           {{"loader", {{"version", "0.16.8"}, {"stable", true}}}}});
    // The three libraries cover three ways to a digest: the loader has none here and gets it from
    // a ".sha1" file, asm carries its own, and intermediary has neither a digest nor a ".sha1"
    // file that can be fetched. The jvm argument has a space on each side inside the string, which
    // has to survive as part of one argument.
    profile = {
        {"id", "fabric-loader-0.16.9-1.21.1"},
        {"inheritsFrom", "1.21.1"},
        {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
        {"arguments", {{"game", json::array()}, {"jvm", json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
        {"libraries",
         json::array({
             {{"name", "net.fabricmc:fabric-loader:0.16.9"}, {"url", m + "/"}},
             {{"name", "org.ow2.asm:asm:9.7"}, {"url", m + "///"}, {"sha1", sha1_hex(kAsmJar)},
              {"size", kAsmJar.size()}},
             {{"name", "net.fabricmc:intermediary:1.21.1"}},
         })},
    };
    maven["net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"] = kLoaderJar;
    // Digest in capitals, two spaces, a file name and a line end: the installer has to pick the
    // digest out of this text and bring it to lower case, as the test on index[0] shows.
    maven["net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar.sha1"] =
        upper(sha1_hex(kLoaderJar)) + "  fabric-loader-0.16.9.jar\n";
    maven["org/ow2/asm/asm/9.7/asm-9.7.jar"] = kAsmJar;
    // No ".sha1" entry is added beside this jar, so asking for one ends in the 404 of the
    // catch-all route.
    maven["net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar"] = kIntermediaryJar;

    serve();
  }

  // Does two things: it makes the server answer `path` with `bytes`, and returns the reference
  // that describes them. A second call with the same path replaces the bytes served, so a
  // reference returned earlier no longer matches.
  json file_ref(const std::string& bytes, const std::string& path) {
    files_served[path] = bytes;
    return {{"sha1", sha1_hex(bytes)}, {"size", bytes.size()}, {"url", server.url(path)}};
  }
  // With no path given, the artifact leaves it out and the installer has to work it out from the
  // name: "com.mojang:brigadier:1.2.9" becomes com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar.
  json library(const std::string& name, std::optional<std::string> path, const std::string& bytes,
               const std::string& served_at) {
    json artifact = file_ref(bytes, served_at);
    if (path) artifact["path"] = *path;
    return {{"name", name}, {"downloads", {{"artifact", artifact}}}};
  }
  // A single allow rule for one system: where the system differs no rule applies, and the library
  // is left out. `lib` is a copy, so the caller's value keeps its own rules.
  static json with_rules(json lib, const std::string& os) {
    lib["rules"] = json::array({{{"action", "allow"}, {"os", {{"name", os}}}}});
    return lib;
  }

  // The version document as served: its index reference follows the index
  // document, whatever a test did to that.
  std::string version_text() const {
    // Works on a copy, so the member keeps its placeholders. The digests form a chain: the index
    // text decides the digest in this document, and this document's text decides the digest in the
    // manifest, so a spoilt index still passes both checks and reaches the code that reads it.
    json v = version;
    v["assetIndex"]["sha1"] = sha1_hex(asset_index_text());
    v["assetIndex"]["size"] = asset_index_text().size();
    return v.dump();
  }
  // The documents are ordered_json, which keeps keys in the order they were added, so repeated
  // calls give the same bytes and a digest taken in one call fits the text served by another.
  std::string asset_index_text() const { return assets.dump(); }

  // Registers the exact paths first and then a catch-all for the files. The bodies run at request
  // time and read the members as they stand then, which is what lets a test spoil a document after
  // SetUp.
  void serve() {
    auto route = [&](const std::string& path, std::function<std::string()> body) {
      // `body` is captured by value because the handler is kept by the server after serve() has
      // returned. The stage is noted before the answer is built, so it is the one the installer
      // was in when it sent the request.
      server.route("GET", path, [this, body](const test::RecordedRequest&) {
        note_stage();
        return Reply::text(body());
      });
    };
    route("/mc/game/version_manifest_v2.json", [this] {
      // manifest_sha1 takes the place of the real digest when a test sets it; unset, the digest
      // always fits the version text being served.
      json entry = {{"id", "1.21.1"}, {"type", "release"}, {"url", server.url("/v1/1.21.1.json")},
                    {"sha1", manifest_sha1.value_or(sha1_hex(version_text()))},
                    {"releaseTime", "2024-08-08T12:24:45+00:00"}};
      return json{{"latest", {{"release", "1.21.1"}}}, {"versions", json::array({entry})}}.dump();
    });
    route("/v1/1.21.1.json", [this] { return version_text(); });
    route("/indexes/17.json", [this] { return asset_index_text(); });
    route("/v2/versions/loader/1.21.1", [this] { return loaders.dump(); });
    route("/v2/versions/loader/1.21.1/0.16.9/profile/json", [this] { return profile.dump(); });
    // The documents have routes of their own, so this one answers for jars, assets and ".sha1"
    // files. It tries the files named by file_ref, then the Maven map, then the assets.
    server.route_prefix("GET", "/", [this](const test::RecordedRequest& r) {
      note_stage();
      if (auto f = files_served.find(r.path); f != files_served.end()) return Reply::text(f->second);
      // 7 is the length of "/maven/": "/maven/org/ow2/asm/asm/9.7/asm-9.7.jar" is looked up as
      // "org/ow2/asm/asm/9.7/asm-9.7.jar".
      if (r.path.starts_with("/maven/"))
        if (auto f = maven.find(r.path.substr(7)); f != maven.end()) return Reply::text(f->second);
      if (r.path.starts_with("/assets/")) {
        for (const std::string* body : {&kAssetOne, &kAssetTwo}) {
          const std::string h = sha1_hex(*body);
          // Objects are stored by digest, in a folder named by its first two digits.
          if (r.path == "/assets/" + h.substr(0, 2) + "/" + h) return Reply::text(*body);
        }
      }
      // The status matters: a 404 for a ".sha1" file means that there is none, and the install
      // goes on with a warning, while a server error would end it.
      return Reply::text("not here", 404);
    });
  }

  // Called from the server's handlers and the Java hooks, hence the lock. Only repeats in a row
  // are dropped, so a stage that came back later would be listed twice, and a stage with neither a
  // request nor a hook call in it does not show at all.
  void note_stage() {
    std::lock_guard lock(stage_mu);
    const std::string s = progress.stage();
    if (stages.empty() || stages.back() != s) stages.push_back(s);
  }

  // Not a coroutine itself: it hands on the installer's awaitable, which does nothing until it is
  // run. Without a loader the installer picks a stable one, and without a Java program it asks
  // install_runtime for one.
  asio::awaitable<instance::InstanceSpec> install(std::optional<std::string> loader = std::nullopt,
                                                  std::optional<fs::path> java = std::nullopt) {
    return install_version_files(services, data, instance_dir, "1.21.1", std::move(loader),
                                 std::move(java), progress);
  }

  // Runs the install inside the try block, so an error thrown by the coroutine is caught here. An
  // install that succeeds gives "no error", which then fails the comparison with the expected
  // message; exceptions of other types pass through and fail the test.
  std::string error_of(asio::awaitable<instance::InstanceSpec> a) {
    try {
      test::run_awaitable(rt, std::move(a));
    } catch (const Error& e) {
      return e.text();
    }
    return "no error";
  }
  // The failure's kind as the page reads it; "none" without one.
  std::string failure_of(asio::awaitable<instance::InstanceSpec> a) {
    try {
      test::run_awaitable(rt, std::move(a));
    } catch (const Error& e) {
      // The tw:: prefix is needed: inside the class the plain name finds this member, not the free
      // function that reads the failure out of an Error.
      return tw::failure_of(e) ? record::write_json(*tw::failure_of(e)) : "none";
    }
    return "no error";
  }

  // A set, so a path asked for twice shows once. Tests that care about the number of attempts
  // count in server.requests() instead.
  std::set<std::string> requested_paths() const {
    std::set<std::string> out;
    for (const auto& r : server.requests()) out.insert(r.path);
    return out;
  }

  // Every file below the temporary folder, relative to it.
  std::vector<std::string> files_below_root() const {
    // Sorted because directory iteration has no fixed order. Folders are left out, so an empty one
    // goes unnoticed.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), root.path()).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared ahead of services on purpose: members are destroyed in reverse order, so the blocking
  // pool is still there when services goes.
  async::Runtime rt{4, 4};
  test::FakeHttpServer server;
  test::TempDir root;
  fs::path data = root / "data";
  // The last folder name is also the instance's name, which the record is expected to carry as
  // "my-world".
  fs::path instance_dir = root / "data" / "instances" / "my-world";
  // Library and argument rules are judged against this profile, which is why entries ruled for
  // Windows or macOS are expected to be missing.
  InstallServices services{.profile = linux_profile()};
  report::JobProgress progress;
  std::mutex stage_mu;
  std::vector<std::string> stages;
  std::vector<std::uint32_t> runtime_majors;

  json version, assets, loaders, profile;
  // Unset means the manifest carries the true digest of the version document.
  std::optional<std::string> manifest_sha1;
  // Keyed by the whole request path, while the keys of `maven` leave out the leading "/maven/".
  std::map<std::string, std::string> files_served;
  std::map<std::string, std::string> maven;
};

}  // namespace

TEST_F(VersionInstaller, InstallsEverythingAndRecordsIt) {
  // The missing-digest warning goes to stderr, so capture has to start before the install runs.
  testing::internal::CaptureStderr();
  const instance::InstanceSpec spec = test::run_awaitable(rt, install());
  const std::string warnings = testing::internal::GetCapturedStderr();

  const fs::path libs = files::libraries_dir(data);
  const fs::path version_dir = files::versions_dir(data) / "1.21.1";
  EXPECT_EQ(spec.name, "my-world");
  EXPECT_EQ(spec.minecraft, "1.21.1");
  EXPECT_EQ(spec.version_type, "release");
  EXPECT_EQ(spec.fabric_loader, "0.16.9");
  EXPECT_EQ(spec.java, files::runtimes_dir(data) / "java-21" / "bin" / "java");
  EXPECT_EQ(spec.java_version, "21.0.5");
  // The profile's main class wins over the one in the version document.
  EXPECT_EQ(spec.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  // Loader libraries first; the version's asm displaced by the loader's;
  // the Windows natives and the library without a download left out.
  EXPECT_EQ(spec.classpath,
            (std::vector<fs::path>{
                libs / "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar",
                libs / "org/ow2/asm/asm/9.7/asm-9.7.jar",
                libs / "net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar",
                libs / "com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar",
                libs / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
            }));
  // The game jar has a field of its own and is not part of the class path above.
  EXPECT_EQ(spec.game_jar, version_dir / "1.21.1.jar");
  // The version's arguments come first and the loader's after them. "${classpath}" is recorded
  // unfilled, and the Windows-only argument is gone.
  EXPECT_EQ(spec.jvm_args, (std::vector<std::string>{"-Dlinux", "-cp", "${classpath}",
                                                     "-DFabricMcEmu= net.minecraft.client.main.Main "}));
  // "--demo" needs the is_demo_user feature, which is not on, so its rule does not allow it.
  EXPECT_EQ(spec.game_args, (std::vector<std::string>{"--username", "${auth_player_name}"}));
  EXPECT_EQ(spec.asset_index, "17");
  EXPECT_EQ(runtime_majors, std::vector<std::uint32_t>{21});

  // 5 libraries, the game jar, the asset index, 2 objects (3 names).
  ASSERT_EQ(spec.index.size(), 9u);
  // The index follows a fixed order that the numbers below rely on: 0 to 4 are the libraries in
  // class path order, 5 is the game jar, 6 the asset index, 7 and 8 the objects in the order they
  // are first named.
  EXPECT_EQ(spec.index[0].sha1, sha1_hex(kLoaderJar));  // from the upper-case .sha1 file
  EXPECT_EQ(spec.index[1].sha1, sha1_hex(kAsmJar));
  EXPECT_FALSE(spec.index[2].sha1);  // its .sha1 answers 404
  EXPECT_EQ(spec.index[2].size, kIntermediaryJar.size());
  EXPECT_EQ(spec.index[5].path, spec.game_jar);
  EXPECT_EQ(spec.index[6].path, files::assets_dir(data) / "indexes" / "17.json");
  EXPECT_EQ(spec.index[6].sha1, sha1_hex(asset_index_text()));
  const std::string h1 = sha1_hex(kAssetOne);
  EXPECT_EQ(spec.index[7].path, files::assets_dir(data) / "objects" / h1.substr(0, 2) / h1);
  EXPECT_EQ(test::read_file(spec.index[8].path), kAssetTwo);
  EXPECT_EQ(test::read_file(spec.classpath[3]), kBrigadierJar);
  // Each entry reads as a stat of its file does now, whether its length and
  // time came from the download or from a stat.
  for (const instance::IndexedFile& entry : spec.index)
    EXPECT_EQ(entry, instance::indexed_file(entry.path, entry.sha1)) << entry.path;

  // Intermediary has no digest in the profile and no ".sha1" file, so it is installed unchecked
  // and the user is told so.
  EXPECT_THAT(warnings, testing::HasSubstr(fmt::format(
                            "warning: no SHA-1 for {}",
                            server.url("/maven/net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar"))));
  // The full list in order, so a stage that is skipped, repeated or out of turn fails here.
  EXPECT_EQ(stages, (std::vector<std::string>{"Reading Minecraft 1.21.1", "Reading Fabric",
                                              "Getting Java 21", "Downloading Minecraft 1.21.1"}));
  // 5 libraries, the game jar and 2 objects make 8, one less than the 9 entries in the index.
  EXPECT_EQ(progress.total, 8u);  // the asset index is fetched on its own
  EXPECT_EQ(progress.done, 8u);
  // The displaced asm 9.6 and the Windows natives are served, so a needless request would succeed
  // unnoticed if it were not looked for here.
  EXPECT_EQ(requested_paths().count("/lib/asm.jar"), 0u);
  EXPECT_EQ(requested_paths().count("/lib/natives-windows.jar"), 0u);

  // The files on disk: documents as fetched, options seeded, the record in
  // key order.
  EXPECT_EQ(test::read_file(version_dir / "1.21.1.json"), version_text());
  // The profile is kept in a folder and a file named by its own id, not by the game version.
  EXPECT_EQ(test::read_file(files::versions_dir(data) / "fabric-loader-0.16.9-1.21.1" /
                            "fabric-loader-0.16.9-1.21.1.json"),
            profile.dump());
  EXPECT_TRUE(fs::exists(instance_dir / "options.txt"));
  const std::string record = test::read_file(instance_dir / "instance.json");
  // Each key must stand further on than the one before. The object's opening brace takes position
  // 0, so even the first key passes the strict comparison.
  std::size_t last = 0;
  for (const char* key : {"name", "minecraft", "version_type", "fabric_loader", "java", "java_version",
                          "main_class", "classpath", "game_jar", "jvm_args", "game_args",
                          "asset_index", "index"}) {
    // The closing quote and the colon are part of the search, so "java" does not match
    // "java_version".
    const auto at = record.find(fmt::format("\"{}\":", key));
    // Has to stop the test: npos is the largest possible position and would pass the comparison
    // below.
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  // Reading the record back must give the same value, so no field is lost or altered on its way
  // through the file.
  EXPECT_EQ(instance::read_instance_spec(instance_dir), spec);
}

TEST_F(VersionInstaller, ASecondRunFetchesOnlyDocumentsAndAChangedFileAgain) {
  test::run_awaitable(rt, install());
  // Forgets the requests of the first install, so the set below belongs to the second one alone.
  server.clear_requests();
  test::run_awaitable(rt, install());
  // The documents have to be asked for again to learn the digests. The two ".sha1" files are among
  // them because the profile gives those libraries no digest, while asm, which has one, needs no
  // request. The asset index is absent: its digest stands in the version document, so the copy on
  // disk can be kept.
  const std::set<std::string> documents = {
      "/mc/game/version_manifest_v2.json",
      "/v1/1.21.1.json",
      "/v2/versions/loader/1.21.1",
      "/v2/versions/loader/1.21.1/0.16.9/profile/json",
      "/maven/net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar.sha1",
      "/maven/net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar.sha1",
  };
  EXPECT_EQ(requested_paths(), documents);

  // A given loader version skips the list.
  server.clear_requests();
  // The same length as the real jar but different bytes, so a check of the length alone would take
  // the damaged file for a good one.
  test::write_file(files::libraries_dir(data) / "com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar",
                   std::string(kBrigadierJar.size(), '#'));
  const auto spec = test::run_awaitable(rt, install("0.16.9"));
  auto expected = documents;
  // Only two things change against the run before: the loader list is not needed once the version
  // is given, and the damaged jar is fetched.
  expected.erase("/v2/versions/loader/1.21.1");
  expected.insert("/lib/brigadier.jar");
  EXPECT_EQ(requested_paths(), expected);
  EXPECT_EQ(test::read_file(spec.classpath[3]), kBrigadierJar);
  // The one file fetched again and those left in place are indexed alike.
  for (const instance::IndexedFile& entry : spec.index)
    EXPECT_EQ(entry, instance::indexed_file(entry.path, entry.sha1)) << entry.path;
}

// A re-check that finds every file in place produces the record it wrote
// before and leaves it alone (no new inode, so no rename), and so the
// documents fetched again unchanged; one that fetched a file again records
// its new time through a new file, and a document that differs from the one
// fetched is put back.
TEST_F(VersionInstaller, TheRecordAndTheDocumentsAreReplacedOnlyWhenTheyChanged) {
  const fs::path record = instance_dir / "instance.json";
  const fs::path version_doc = files::versions_dir(data) / "1.21.1" / "1.21.1.json";
  const fs::path profile_doc =
      files::versions_dir(data) / "fabric-loader-0.16.9-1.21.1" / "fabric-loader-0.16.9-1.21.1.json";
  // A file replaced by a rename has a new inode even when its bytes are the same, so this tells a
  // rewrite from a file left alone. The lambda returns a value, which is why it uses EXPECT:
  // ASSERT works only in functions that return void.
  auto inode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };
  const auto first = test::run_awaitable(rt, install("0.16.9"));
  const auto installed = inode(record);
  const auto version_inode = inode(version_doc);
  const auto profile_inode = inode(profile_doc);
  const std::string bytes = test::read_file(record);
  const auto again = test::run_awaitable(rt, install("0.16.9"));
  EXPECT_EQ(again, first);
  EXPECT_EQ(inode(record), installed);
  // Taken together with the inode, this also rules out a rewrite in place.
  EXPECT_EQ(test::read_file(record), bytes);
  EXPECT_EQ(inode(version_doc), version_inode);
  EXPECT_EQ(inode(profile_doc), profile_inode);

  test::write_file(files::libraries_dir(data) / "com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar",
                   std::string(kBrigadierJar.size(), '#'));
  // Spaces, as many as the profile has bytes: comparing lengths would not reveal the change,
  // comparing contents does.
  test::write_file(profile_doc, std::string(profile.dump().size(), ' '));
  const auto repaired = test::run_awaitable(rt, install("0.16.9"));
  // The jar fetched again has a new time, so the record differs. Its new file exists beside the
  // old one until the rename, so the two cannot share an inode number.
  EXPECT_NE(inode(record), installed);
  EXPECT_EQ(test::read_file(profile_doc), profile.dump());
  // Put back one by one: the version document was still right, so it keeps its inode while the
  // profile beside it is replaced.
  EXPECT_EQ(inode(version_doc), version_inode);
  EXPECT_EQ(instance::read_instance_spec(instance_dir), repaired);
  for (const instance::IndexedFile& entry : repaired.index)
    EXPECT_EQ(entry, instance::indexed_file(entry.path, entry.sha1)) << entry.path;
}

TEST_F(VersionInstaller, AVersionDocumentThatDoesNotMatchTheManifestWritesNothing) {
  // A well-formed digest that does not fit, so the install fails on the comparison and not on
  // reading the manifest.
  manifest_sha1 = std::string(40, '0');
  EXPECT_EQ(error_of(install()), "version JSON for 1.21.1 does not match the manifest hash");
  // Not even the data folder is created, so the check comes before the first write. The two
  // requests below show that it also comes before the loader is looked up.
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(requested_paths(), (std::set<std::string>{"/mc/game/version_manifest_v2.json", "/v1/1.21.1.json"}));
}

TEST_F(VersionInstaller, HostileNamesAreRefusedAndNothingLeavesTheDataDirectory) {
  struct Case {
    // Takes the fixture as an argument, so the table can be written with lambdas that capture
    // nothing.
    std::function<void(VersionInstaller&)> spoil;
    std::string message;
  };
  // The first two paths are derived from names. Dots in the group become slashes, so ".x:y:1"
  // gives "/x/y/1/y-1.jar", an absolute path, and "a:..:1" gives "a/../1/..-1.jar". The others
  // cover ids used as folder or file names, paths stated outright, a hash that would become a
  // path, and a library address without https, which the message quotes without its trailing
  // slashes.
  const Case cases[] = {
      {[](VersionInstaller& t) { t.profile["libraries"][0]["name"] = ".x:y:1"; },
       R"(library path "/x/y/1/y-1.jar" leads out of the libraries folder)"},
      {[](VersionInstaller& t) { t.profile["libraries"][0]["name"] = "a:..:1"; },
       R"(library path "a/../1/..-1.jar" leads out of the libraries folder)"},
      {[](VersionInstaller& t) { t.profile["id"] = "../x"; }, R"(Fabric profile id "../x" is not a plain name)"},
      {[](VersionInstaller& t) { t.version["id"] = "../../evil"; }, R"(version id "../../evil" is not a plain name)"},
      {[](VersionInstaller& t) {
         // A path given by the document goes through the same check as one derived from a name.
         t.version["libraries"][1]["downloads"]["artifact"]["path"] = "../../../escape.jar";
       },
       R"(library path "../../../escape.jar" leads out of the libraries folder)"},
      {[](VersionInstaller& t) {
         // An absolute path needs its own case: joined to a folder with the / operator of
         // std::filesystem, it replaces the folder instead of extending it.
         t.version["libraries"][1]["downloads"]["artifact"]["path"] = "/tmp/abs.jar";
       },
       R"(library path "/tmp/abs.jar" leads out of the libraries folder)"},
      {[](VersionInstaller& t) { t.version["assetIndex"]["id"] = "../idx"; },
       R"(asset index id "../idx" is not a plain name)"},
      {[](VersionInstaller& t) { t.assets["objects"]["a/one.png"]["hash"] = "../../../../../x"; },
       R"(asset "a/one.png" has the hash "../../../../../x", not 40 hex digits)"},
      {[](VersionInstaller& t) { t.profile["libraries"][2]["url"] = "http://evil.example//"; },
       "Fabric library address http://evil.example is not https"},
  };
  // Each case spoils the members in place, so they are put back from these copies before the next
  // one; otherwise an earlier fault would be reported again.
  const json version0 = version, profile0 = profile, assets0 = assets;
  for (const auto& c : cases) {
    version = version0;
    profile = profile0;
    assets = assets0;
    c.spoil(*this);
    EXPECT_EQ(error_of(install()), c.message);
    // What matters is where files are, not that there are none: files inside the data folder are
    // accepted, and the folder is shared by the whole run of cases.
    for (const std::string& f : files_below_root())
      EXPECT_TRUE(f.starts_with("data/")) << f << " after " << c.message;
  }
}

TEST_F(VersionInstaller, LoaderChoiceAndVersionErrors) {
  // Leaves a beta as the only loader, so there is nothing to choose unless one is named.
  loaders = json::array({{{"loader", {{"version", "0.17.0-beta.1"}, {"stable", false}}}}});
  EXPECT_EQ(error_of(install()), "no stable Fabric loader for Minecraft 1.21.1");
  // An unknown loader version fails at its profile.
  const std::string profile_url = server.url("/v2/versions/loader/1.21.1/0.0.1/profile/json");
  // The list still holds only the beta, but a named loader does not consult it. The first request
  // that fails is the one for the profile, which the catch-all answers with 404.
  EXPECT_EQ(error_of(install("0.0.1")),
            fmt::format("GET {}: HTTP status client error (404 Not Found) for url ({})", profile_url, profile_url));
  // The manifest lists 1.21.1 only. The name has to match in full, so a suffix makes it unknown.
  EXPECT_EQ(error_of(install_version_files(services, data, instance_dir, "1.21.1-RC1", std::nullopt,
                                           std::nullopt, progress)),
            "unknown Minecraft version 1.21.1-RC1");
  // The same failure in the form the page reads: a kind and the version asked for, instead of a
  // sentence.
  EXPECT_EQ(failure_of(install_version_files(services, data, instance_dir, "1.21.1-RC1", std::nullopt, std::nullopt,
                                             progress)),
            R"({"kind":"unknown_version","version":"1.21.1-RC1"})");
  // The manifest's digest is computed from the text without the field, so the document passes the
  // hash check and the error comes from reading it. The loader list still has no stable entry, yet
  // the version document's error is the one reported.
  version.erase("mainClass");
  EXPECT_THAT(error_of(install()), testing::StartsWith("unexpected version JSON: missing field `mainClass`"));
}

TEST_F(VersionInstaller, InstanceRecordAndJavaOverride) {
  // No javaVersion: Java 21 is asked for, but the override is used as it is.
  version.erase("javaVersion");
  // The folder, its options and its metadata are in place before the install, as for an instance
  // that is already in use.
  fs::create_directories(instance_dir);
  test::write_file(instance_dir / "options.txt", "fov:0.5");
  auto meta = instance::new_instance_meta("my-world", "My World", "1.21.1", "", "", 4096,
                                          fs::path("/opt/jdk-17/bin/java"));
  instance::write_instance_meta(instance_dir, meta);
  // No version or Java program is passed here: both come from the metadata written above.
  const auto spec = test::run_awaitable(rt, install_instance_files(services, data, instance_dir, progress));
  EXPECT_EQ(spec.fabric_loader, "0.16.9");
  EXPECT_EQ(spec.java, fs::path("/opt/jdk-17/bin/java"));
  EXPECT_EQ(spec.java_version, "17.0.12");
  // With a program chosen in the metadata no runtime is installed, though the stage checked next
  // still names Java 21, the version used when the document names none.
  EXPECT_TRUE(runtime_majors.empty());
  EXPECT_THAT(stages, testing::Contains("Getting Java 21"));
  // Options are seeded only where there are none; the player's own file keeps its contents.
  EXPECT_EQ(test::read_file(instance_dir / "options.txt"), "fov:0.5");
}

// A document whose body stops coming is cut by the stall limit and fetched
// again, as a file is: one stall of each document costs the install nothing,
// and a document that stalls every time fails after three attempts. No byte
// of the body is sent: curl judges the speed over its last seconds, so bytes
// at the start would hold the cut off for several seconds per document.
TEST_F(VersionInstaller, StalledDocumentsAreFetchedAgain) {
  // One second keeps the test short, since each stall has to last until the limit cuts it.
  http::ClientOptions options;
  options.stall_limit = std::chrono::seconds(1);
  services.client = http::http_client(options);
  // The documents of an install without a named loader, in the order they are needed.
  const std::vector<std::string> documents = {"/mc/game/version_manifest_v2.json", "/v1/1.21.1.json",
                                              "/v2/versions/loader/1.21.1",
                                              "/v2/versions/loader/1.21.1/0.16.9/profile/json"};
  // first(1) limits the fault to the first request for each path, so the second attempt gets the
  // whole body.
  for (const std::string& path : documents) server.fault("GET", path, test::Fault::stall(0).first(1));
  const instance::InstanceSpec spec = test::run_awaitable(rt, install());
  EXPECT_EQ(spec.fabric_loader, "0.16.9");
  for (const std::string& path : documents) {
    const auto requests = server.requests();
    // Two requests for each path: the one that was cut and the one that worked.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; }), 2)
        << path;
  }

  server.clear_requests();
  // Without first() the fault applies to every attempt, so the attempts run out.
  server.fault("GET", documents[0], test::Fault::stall(0));
  const std::string url = server.url(documents[0]);
  EXPECT_EQ(error_of(install()),
            fmt::format("GET {}: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds", url));
  // All three are attempts at the manifest; nothing after it is asked for.
  EXPECT_EQ(server.request_count(), 3u);
}

// A loader library's ".sha1" companion is fetched like every document: a
// stall costs nothing but a second attempt and the library is still
// checked; a companion that fails every time, answers a server error or
// holds no digest fails the install, and the library is never fetched
// unchecked. Only a companion the Maven says it does not have (404) leaves
// the library without a digest.
TEST_F(VersionInstaller, ALibraryIsNeverFetchedUncheckedBecauseItsDigestDidNotCome) {
  http::ClientOptions options;
  options.stall_limit = std::chrono::seconds(1);
  services.client = http::http_client(options);
  const std::string lib = "net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar";
  const std::string companion = "/maven/" + lib + ".sha1";
  // The common fixture has no digest file for intermediary. Adding one here turns it into a
  // library that can be checked.
  maven[lib + ".sha1"] = sha1_hex(kIntermediaryJar) + "\n";
  // Reads the map at request time, so a case can change the answer by assigning to the entry. The
  // captures refer to locals of this test, so the path must not be requested after the test body
  // ends.
  server.route("GET", companion, [&](const test::RecordedRequest&) { return Reply::text(maven[lib + ".sha1"]); });
  auto requests_of = [&](const std::string& path) {
    const auto requests = server.requests();
    return std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; });
  };

  // Index 2 is intermediary. Its digest being recorded shows that the second attempt was used, and
  // that the cut one was not taken to mean that there is no digest.
  server.fault("GET", companion, test::Fault::stall(0).first(1));
  const instance::InstanceSpec spec = test::run_awaitable(rt, install());
  EXPECT_EQ(spec.index[2].sha1, sha1_hex(kIntermediaryJar));
  EXPECT_EQ(requests_of(companion), 2);

  // The message names the library and then gives the cause of the last failed request, which
  // differs from case to case.
  const std::string prefix = fmt::format(
      "The SHA-1 of Fabric library net.fabricmc:intermediary:1.21.1 could not be fetched, so it is not downloaded: "
      "GET {}: ",
      server.url(companion));
  struct Case {
    std::function<void()> spoil;
    std::string error;
    // The attempts expected: a stall or a 503 may pass and is tried three times, while a complete
    // answer without a digest is final after one.
    long requests;
  };
  // The last case overwrites the digest text and nothing restores it, so it has to stay at the end
  // of the table.
  const std::vector<Case> cases = {
      {[&] { server.fault("GET", companion, test::Fault::stall(0)); },
       prefix + "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds", 3},
      {[&] { server.fault("GET", companion, test::Fault::status(503)); },
       prefix + fmt::format("HTTP status server error (503 Service Unavailable) for url ({})", server.url(companion)),
       3},
      {[&] { maven[lib + ".sha1"] = "<html>sign in to this network</html>"; },
       "The SHA-1 file of Fabric library net.fabricmc:intermediary:1.21.1 holds no SHA-1, so the library is not "
       "downloaded",
       1},
  };
  for (const Case& c : cases) {
    // The install above left the library on disk. Without this it could be kept from there, and
    // the checks that it is neither fetched nor present would say nothing.
    fs::remove_all(data);
    // Takes away the fault of the case before, which would otherwise still answer in place of the
    // last case's text.
    server.clear_fault("GET", companion);
    server.clear_requests();
    c.spoil();
    EXPECT_EQ(error_of(install()), c.error);
    EXPECT_EQ(requests_of(companion), c.requests) << c.error;
    // The failed digest stops the install ahead of the jar: it is not requested, rather than
    // fetched and thrown away.
    EXPECT_EQ(requests_of("/maven/" + lib), 0) << c.error;
    EXPECT_FALSE(fs::exists(files::libraries_dir(data) / lib)) << c.error;
  }
}

// ---- versions that give their native libraries as "natives" (1.17 to 1.18) ----

// A version document shaped like the published 1.18.2 one: LWJGL 3.2.2 with
// its natives per system among the classifiers (the macOS copy of 3.2.1
// ruled in for macOS only), text2speech with its natives, "extract" rules
// leaving META-INF out, and the jvm arguments that point the game at the
// natives folder. Its natives jars are real jars.
class NativesInstall : public VersionInstaller {
 public:
  // The common setup runs first, for the services, the loader profile and the assets. The version
  // document is then replaced and routes for 1.18.2 are added.
  void SetUp() override {
    VersionInstaller::SetUp();
    const json extract = {{"exclude", json::array({"META-INF/"})}};
    // Rules are applied in order and the last that matches decides: on Linux the general allow
    // holds because the macOS rule does not match. In only_macos nothing matches on Linux, so the
    // entry is left out.
    const json not_macos = json::array({{{"action", "allow"}}, {{"action", "disallow"}, {"os", {{"name", "osx"}}}}});
    const json only_macos = json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}});
    // Tests reach libraries by their place: 1 is lwjgl 3.2.2, 2 jemalloc, 3 openal, 4 the
    // macOS-only 3.2.1 and 5 text2speech. Jemalloc is the one LWJGL library for Linux without
    // "extract" rules, so its META-INF is to be unpacked, and openal keeps its library several
    // folders deep, with a folder entry in the jar as well.
    version = {
        {"arguments",
         {{"game", json::array({"--username", "${auth_player_name}", "--version", "${version_name}"})},
          {"jvm", json::array({{{"rules", only_macos}, {"value", json::array({"-XstartOnFirstThread"})}},
                               {{"rules", json::array({{{"action", "allow"}, {"os", {{"arch", "x86"}}}}})},
                                {"value", "-Xss1M"}},
                               "-Djava.library.path=${natives_directory}",
                               "-Dminecraft.launcher.brand=${launcher_name}",
                               "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"})}}},
        {"assetIndex", {{"id", "17"}, {"sha1", ""}, {"size", 0}, {"totalSize", 0}, {"url", server.url("/indexes/17.json")}}},
        {"assets", "1.18"},
        {"complianceLevel", 1},
        {"downloads",
         {{"client", file_ref(kClientJar, "/client.jar")},
          {"server", file_ref("server jar", "/server.jar")}}},
        {"id", "1.18.2"},
        {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
        {"libraries",
         json::array({
             library("com.mojang:blocklist:1.0.10", "com/mojang/blocklist/1.0.10/blocklist-1.0.10.jar",
                     "blocklist jar", "/lib/blocklist.jar"),
             natives_library("org.lwjgl:lwjgl:3.2.2", "lwjgl",
                             {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"}, {"liblwjgl.so", kLwjglSo}},
                             extract, not_macos),
             natives_library("org.lwjgl:lwjgl-jemalloc:3.2.2", "lwjgl-jemalloc",
                             {{"META-INF/MANIFEST.MF", kJemallocManifest}, {"libjemalloc.so", kJemallocSo}},
                             std::nullopt, not_macos),
             natives_library("org.lwjgl:lwjgl-openal:3.2.2", "lwjgl-openal",
                             {{"META-INF/", ""}, {"linux/x64/org/lwjgl/openal/libopenal.so", kOpenalSo}}, extract,
                             not_macos),
             natives_library("org.lwjgl:lwjgl:3.2.1", "lwjgl", {{"liblwjgl.so", "3.2.1, never for linux"}}, extract,
                             only_macos),
             text2speech(extract),
         })},
        {"logging", {{"client", {{"argument", "-Dlog4j.configurationFile=${path}"}, {"type", "log4j2-xml"}}}}},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"minimumLauncherVersion", 21},
        {"releaseTime", "2022-02-28T10:42:45+00:00"},
        {"time", "2022-02-28T10:42:45+00:00"},
        {"type", "release"},
    };
    // Only the id is changed. The profile keeps its libraries, which is why intermediary 1.21.1
    // turns up in the class path of a 1.18.2 install.
    profile["id"] = "fabric-loader-0.16.9-1.18.2";
    // Takes over a path the common setup has already routed, so this answer has to win over the
    // earlier one. It ignores manifest_sha1 and always gives the true digest.
    server.route("GET", "/mc/game/version_manifest_v2.json", [this](const test::RecordedRequest&) {
      json entry = {{"id", "1.18.2"}, {"type", "release"}, {"url", server.url("/v1/1.18.2.json")},
                    {"sha1", sha1_hex(version_text())}, {"releaseTime", "2022-02-28T10:42:45+00:00"}};
      return Reply::text(json{{"versions", json::array({entry})}}.dump());
    });
    // No loader list is served for 1.18.2, so installs here have to name their loader.
    server.route("GET", "/v1/1.18.2.json", [this](const test::RecordedRequest&) { return Reply::text(version_text()); });
    server.route("GET", "/v2/versions/loader/1.18.2/0.16.9/profile/json",
                 [this](const test::RecordedRequest&) { return Reply::text(profile.dump()); });
  }

  // The literal is split because E is a hex digit: in one piece, the escape would run on and take
  // the E with it.
  static inline const std::string kLwjglSo = "\x7f" "ELF lwjgl 3.2.2 for linux";
  static inline const std::string kJemallocSo = "\x7f" "ELF jemalloc";
  // Has a line of its own, so the manifest found in the natives folder can be traced to this jar
  // and not to one whose META-INF should be left out.
  static inline const std::string kJemallocManifest = "Manifest-Version: 1.0\r\nCreated-By: jemalloc\r\n";
  static inline const std::string kOpenalSo = "\x7f" "ELF openal";
  static inline const std::string kSpeechSo = "\x7f" "ELF text2speech";

  using Entries = std::vector<std::pair<std::string, std::string>>;

  // A real jar holding `entries`, served at the classifier's path.
  json jar_ref(const std::string& path, const Entries& entries) {
    // Builds the archive in memory, so the digest and size in the reference are those of a jar
    // that can really be opened and unpacked.
    test::ZipBuilder zip;
    for (const auto& [name, bytes] : entries) {
      // A name that ends in a slash becomes a folder entry, and its bytes are ignored.
      if (name.ends_with('/'))
        zip.add_dir(name);
      else
        zip.add(name, bytes);
    }
    json ref = file_ref(zip.bytes(), "/lib/" + path);
    // Unlike a bare file_ref, the reference also says where below the libraries folder the jar
    // belongs.
    ref["path"] = path;
    return ref;
  }

  // A library of the 1.18.2 shape: its jar, and the natives of all three
  // systems (the Linux one holding `linux`) with the javadoc and sources.
  json natives_library(const std::string& name, const std::string& artifact, const Entries& linux,
                       std::optional<json> extract, const json& rules) {
    // For "org.lwjgl:lwjgl-jemalloc:3.2.2" this is "3.2.2", and the paths below start with
    // org/lwjgl/lwjgl-jemalloc/3.2.2/lwjgl-jemalloc-3.2.2. The local name hides the fixture's
    // `version` document inside this method.
    const std::string version = name.substr(name.rfind(':') + 1);
    const std::string dir = "org/lwjgl/" + artifact + "/" + version + "/" + artifact + "-" + version;
    // The jars of the other systems, the javadoc and the sources are all served for real, so
    // fetching one by mistake would not fail but would show up among the requests.
    json lib = {{"downloads",
                 {{"artifact", jar_ref(dir + ".jar", {{"org/lwjgl/Version.class", name}})},
                  {"classifiers",
                   {{"javadoc", jar_ref(dir + "-javadoc.jar", {{"index.html", "docs"}})},
                    {"natives-linux", jar_ref(dir + "-natives-linux.jar", linux)},
                    {"natives-macos", jar_ref(dir + "-natives-macos.jar", {{"liblwjgl.dylib", "macos"}})},
                    {"natives-windows", jar_ref(dir + "-natives-windows.jar", {{"lwjgl.dll", "windows"}})},
                    {"sources", jar_ref(dir + "-sources.jar", {{"Version.java", "src"}})}}}}},
                {"name", name},
                {"natives", {{"linux", "natives-linux"}, {"osx", "natives-macos"}, {"windows", "natives-windows"}}},
                {"rules", rules}};
    // Without the key nothing is excluded, and META-INF is unpacked along with the libraries.
    if (extract) lib["extract"] = *extract;
    return lib;
  }

  // Differs in shape from the LWJGL entries: it has no "rules", so it is allowed everywhere, and
  // it offers no natives for macOS.
  json text2speech(const json& extract) {
    const std::string dir = "com/mojang/text2speech/1.12.4/text2speech-1.12.4";
    return {{"downloads",
             {{"artifact", jar_ref(dir + ".jar", {{"com/mojang/text2speech/Narrator.class", "narrator"}})},
              {"classifiers",
               {{"natives-linux",
                 jar_ref(dir + "-natives-linux.jar",
                         {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"}, {"libtext2speech.so", kSpeechSo}})},
                {"natives-windows", jar_ref(dir + "-natives-windows.jar", {{"text2speech.dll", "windows"}})},
                {"sources", jar_ref(dir + "-sources.jar", {{"Narrator.java", "src"}})}}}}},
            {"extract", extract},
            {"name", "com.mojang:text2speech:1.12.4"},
            {"natives", {{"linux", "natives-linux"}, {"windows", "natives-windows"}}}};
  }

  // Names the loader, because this fixture has no loader list to choose from.
  asio::awaitable<instance::InstanceSpec> install_1182() {
    return install_version_files(services, data, instance_dir, "1.18.2", std::string("0.16.9"), std::nullopt,
                                 progress);
  }

  // Every file below the natives folder, relative to it.
  std::vector<std::string> natives_files() const {
    // The iterator throws if the natives folder is not there, so this is for use after an install
    // has created it.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(instance_dir / "natives"))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), instance_dir / "natives").string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(NativesInstall, TheLinuxNativesAreDownloadedVerifiedAndUnpacked) {
  const instance::InstanceSpec spec = test::run_awaitable(rt, install_1182());
  const fs::path libs = files::libraries_dir(data);
  const fs::path natives = instance_dir / "natives";

  // The jars go on the class path; their natives do not.
  EXPECT_EQ(spec.classpath,
            (std::vector<fs::path>{
                libs / "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar",
                libs / "org/ow2/asm/asm/9.7/asm-9.7.jar",
                libs / "net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar",
                libs / "com/mojang/blocklist/1.0.10/blocklist-1.0.10.jar",
                libs / "org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2.jar",
                libs / "org/lwjgl/lwjgl-jemalloc/3.2.2/lwjgl-jemalloc-3.2.2.jar",
                libs / "org/lwjgl/lwjgl-openal/3.2.2/lwjgl-openal-3.2.2.jar",
                libs / "com/mojang/text2speech/1.12.4/text2speech-1.12.4.jar",
            }));
  // First in the list because the two arguments ahead of it, for macOS and for x86, are ruled out.
  // The placeholder stays unfilled in the record.
  EXPECT_EQ(spec.jvm_args[0], "-Djava.library.path=${natives_directory}");

  // The Linux natives unpacked, META-INF left out where "extract" says so.
  EXPECT_EQ(natives_files(), (std::vector<std::string>{"META-INF/MANIFEST.MF", "libjemalloc.so", "liblwjgl.so",
                                                        "libtext2speech.so",
                                                        "linux/x64/org/lwjgl/openal/libopenal.so"}));
  EXPECT_EQ(test::read_file(natives / "liblwjgl.so"), kLwjglSo);
  // Of the Linux natives jars with a manifest, only jemalloc's may unpack it, so the contents must
  // be its own.
  EXPECT_EQ(test::read_file(natives / "META-INF" / "MANIFEST.MF"), kJemallocManifest);
  EXPECT_EQ(test::read_file(natives / "linux/x64/org/lwjgl/openal/libopenal.so"), kOpenalSo);

  // Nothing of another system, nor the javadoc and sources, was fetched.
  for (const std::string& path : requested_paths()) {
    // The names are looked for in the whole path, so this covers jars of each library at once;
    // "3.2.1" stands for the copy ruled in for macOS only.
    EXPECT_EQ(path.find("macos"), std::string::npos) << path;
    EXPECT_EQ(path.find("windows"), std::string::npos) << path;
    EXPECT_EQ(path.find("javadoc"), std::string::npos) << path;
    EXPECT_EQ(path.find("sources"), std::string::npos) << path;
    EXPECT_EQ(path.find("3.2.1"), std::string::npos) << path;
  }

  // The natives jars and every unpacked file are indexed with their digests,
  // so a launch notices one that changed or went.
  const auto indexed = [&](const fs::path& path) -> const instance::IndexedFile* {
    // Returns a pointer into spec.index, good for as long as spec is, or null when the path is not
    // indexed. The return type is written out because a pointer and nullptr would not deduce to
    // one type.
    for (const auto& entry : spec.index)
      if (entry.path == path) return &entry;
    return nullptr;
  };
  const fs::path lwjgl_natives = libs / "org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2-natives-linux.jar";
  // Has to stop the test, since the next line reads through the pointer.
  ASSERT_TRUE(indexed(lwjgl_natives));
  EXPECT_EQ(indexed(lwjgl_natives)->sha1, sha1_hex(test::read_file(lwjgl_natives)));
  ASSERT_TRUE(indexed(natives / "liblwjgl.so"));
  // The digest is that of the unpacked file, not of the jar it came from.
  EXPECT_EQ(indexed(natives / "liblwjgl.so")->sha1, sha1_hex(kLwjglSo));
  for (const std::string& file : natives_files()) EXPECT_TRUE(indexed(natives / file)) << file;
  for (const instance::IndexedFile& entry : spec.index)
    EXPECT_EQ(entry, instance::indexed_file(entry.path, entry.sha1)) << entry.path;
  EXPECT_EQ(instance::read_instance_spec(instance_dir), spec);

  // A repair puts back a natives file that went and one that changed.
  fs::remove(natives / "liblwjgl.so");
  // One file is gone and one has other contents, the two kinds of damage the next install has to
  // put right.
  test::write_file(natives / "libjemalloc.so", "damaged");
  test::run_awaitable(rt, install_1182());
  EXPECT_EQ(test::read_file(natives / "liblwjgl.so"), kLwjglSo);
  EXPECT_EQ(test::read_file(natives / "libjemalloc.so"), kJemallocSo);
}

// A launch killed while it unpacked the natives leaves its temporaries in
// the natives folder, beside the files and in the folders below them. The
// next install (every launch unpacks the natives again) and the next start
// both take them, and only them: this run's own temporaries stay.
TEST_F(NativesInstall, AKilledUnpacksTemporariesGoWithTheNextInstallAndStart) {
  // Must differ from this run's own token. The second value is used only if the first happens to
  // be ours.
  const std::string other = files::run_token() == "tw00000000000000ff" ? "tw00000000000000fe" : "tw00000000000000ff";
  // The form is a dot, the file's name, the run's token, a number and ".part". The token is the
  // part that tells whose file it is.
  const std::vector<std::string> killed = {
      ".liblwjgl.so." + other + "-3.part",
      "linux/x64/org/lwjgl/openal/.libopenal.so." + other + "-0.part",
  };
  // The same form with this run's token: it could belong to an unpack still going on, so both
  // sweeps must leave it.
  const std::string own = ".libjemalloc.so." + std::string(files::run_token()) + "-7.part";
  const fs::path natives = instance_dir / "natives";
  const std::vector<std::string> unpacked = {"META-INF/MANIFEST.MF", "libjemalloc.so", "liblwjgl.so",
                                             "libtext2speech.so", "linux/x64/org/lwjgl/openal/libopenal.so"};
  std::vector<std::string> expected = unpacked;
  expected.push_back(own);
  std::sort(expected.begin(), expected.end());
  // A lambda because the files are needed twice: the first sweep takes the killed run's pair away.
  const auto plant = [&] {
    for (const std::string& name : killed) test::write_file(natives / name, "half of a native library");
    test::write_file(natives / own, "this run's");
  };

  // The next install, on a data folder whose lock this process holds.
  plant();
  // The sweep during an install is tied to a data folder that this process has locked. It is set
  // back right after the install, so that it does not reach into later tests.
  files::temporary_sweep().set_locked_data_folder(data);
  test::run_awaitable(rt, install_1182());
  files::temporary_sweep().set_locked_data_folder(std::nullopt);
  // The unpacked libraries plus our own temporary: both of the killed run's files are gone, the
  // one deep in the folders included.
  EXPECT_EQ(natives_files(), expected);

  // The next start.
  plant();
  // No install runs in between, so what remains is the work of this sweep alone.
  leftovers::sweep_data_dir(data);
  EXPECT_EQ(natives_files(), expected);
  EXPECT_EQ(test::read_file(natives / own), "this run's");
  EXPECT_EQ(test::read_file(natives / "liblwjgl.so"), kLwjglSo);
}

// A natives jar whose digest is not the version file's is not unpacked.
TEST_F(NativesInstall, ANativesJarIsVerifiedLikeEveryLibrary) {
  // Only the digest in the version document is spoilt. The document's own digest is recomputed
  // when it is served, so the install gets as far as the jar and fails there.
  version["libraries"][1]["downloads"]["classifiers"]["natives-linux"]["sha1"] = std::string(40, '0');
  const std::string url = version["libraries"][1]["downloads"]["classifiers"]["natives-linux"]["url"];
  EXPECT_EQ(error_of(install_1182()), fmt::format("download failed: {}: hash mismatch", url));
  EXPECT_FALSE(fs::exists(instance_dir / "natives" / "liblwjgl.so"));
}

// "${arch}" in a classifier stands for the word size, and a library may
// bring natives without a jar of its own.
TEST_F(NativesInstall, TheArchitectureIsFilledIn) {
  // There is no "artifact" and there are no "rules", so the library is allowed but has nothing to
  // put on the class path. The two classifiers hold different files, so the one unpacked shows
  // which was chosen.
  json lib = {{"downloads",
               {{"classifiers",
                 {{"natives-linux-32",
                   jar_ref("org/example/arch/1.0/arch-1.0-natives-linux-32.jar", {{"lib32.so", "32"}})},
                  {"natives-linux-64",
                   jar_ref("org/example/arch/1.0/arch-1.0-natives-linux-64.jar", {{"lib64.so", "64"}})}}}}},
              {"name", "org.example:arch:1.0"},
              {"natives", {{"linux", "natives-linux-${arch}"}}}};
  version["libraries"].push_back(lib);
  const instance::InstanceSpec spec = test::run_awaitable(rt, install_1182());
  // The word size of the test program itself: with 8-byte pointers the classifier becomes
  // natives-linux-64 and lib64.so is expected.
  const std::string bits = sizeof(void*) == 8 ? "64" : "32";
  EXPECT_TRUE(fs::exists(instance_dir / "natives" / ("lib" + bits + ".so")));
  EXPECT_FALSE(fs::exists(instance_dir / "natives" / (bits == "64" ? "lib32.so" : "lib64.so")));
  for (const fs::path& entry : spec.classpath) EXPECT_EQ(entry.string().find("org/example"), std::string::npos);

  // Natives named for Linux that the library does not offer are an error.
  version["libraries"].back()["natives"]["linux"] = "natives-linux-arm";
  // The name has no "${arch}" to fill in and is not among the classifiers. The install fails with
  // the library named, rather than going on without its natives.
  EXPECT_EQ(error_of(install_1182()),
            "library org.example:arch:1.0 names natives natives-linux-arm but offers no download of them");
}

// A natives entry never lands outside the natives folder: not by its name,
// nor through a link in the folder.
TEST_F(NativesInstall, NothingIsUnpackedOutsideTheNativesFolder) {
  // Lies beside the data folder under the same temporary root, so a file that ended up here would
  // be found.
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  struct Case {
    std::string entry;
    std::string message;
  };
  // The third entry starts inside the folder: "a" goes down, the first ".." comes back and the
  // second one leaves, so looking only at the start of the name would not be enough.
  const Case cases[] = {
      {"../escape.so", R"(natives entry "../escape.so" leads out of the natives folder)"},
      {"/tmp/abs.so", R"(natives entry "/tmp/abs.so" leads out of the natives folder)"},
      {"a/../../escape.so", R"(natives entry "a/../../escape.so" leads out of the natives folder)"},
  };
  // A copy of the whole document, since each case replaces one of its libraries.
  const json original = version;
  for (const Case& c : cases) {
    version = original;
    // Building the library again also replaces the jar served at its path, and the new reference
    // has the new digest, so the jar left by the case before does not match and is fetched again.
    version["libraries"][1] = natives_library("org.lwjgl:lwjgl:3.2.2", "lwjgl", {{c.entry, "evil"}}, std::nullopt,
                                              json::array({{{"action", "allow"}}}));
    const std::string jar =
        (files::libraries_dir(data) / "org/lwjgl/lwjgl/3.2.2/lwjgl-3.2.2-natives-linux.jar").string();
    // The message names the jar on disk and then the entry, so the jar had been downloaded and the
    // fault was found on unpacking it.
    EXPECT_EQ(error_of(install_1182()), "unpack " + jar + ": " + c.message);
    for (const std::string& f : files_below_root())
      EXPECT_TRUE(f.starts_with("data/")) << f << " after " << c.entry;
  }

  // A link planted in the natives folder is not followed. (The cases above
  // replaced the jar the first document named.)
  version = original;
  version["libraries"][1] = natives_library("org.lwjgl:lwjgl:3.2.2", "lwjgl", {{"liblwjgl.so", kLwjglSo}},
                                            std::nullopt, json::array({{{"action", "allow"}}}));
  // The entry's name is harmless in itself: "linux/libjemalloc.so" stays inside the folder. It
  // would leave only through the link put in place of "linux" below.
  version["libraries"][2] = natives_library("org.lwjgl:lwjgl-jemalloc:3.2.2", "lwjgl-jemalloc",
                                            {{"linux/libjemalloc.so", "evil"}}, std::nullopt,
                                            json::array({{{"action", "allow"}}}));
  fs::create_directories(instance_dir / "natives");
  // Takes the place of the folder the entry needs, and points at a folder that does exist, so
  // following it would work and leave a file there.
  fs::create_directory_symlink(outside, instance_dir / "natives" / "linux");
  // The link is not accepted as a folder even though its target is one, so the unpack stops before
  // it writes.
  EXPECT_THAT(error_of(install_1182()), testing::HasSubstr("Not a directory"));
  EXPECT_TRUE(fs::is_empty(outside));
}
