#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <asio.hpp>

#include "async/runtime.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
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

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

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
  void SetUp() override {
    services.endpoints.version_manifest = server.url("/mc/game/version_manifest_v2.json");
    services.endpoints.asset_store = server.url("/assets");
    services.endpoints.fabric_meta = server.url("/v2");
    services.endpoints.fabric_maven = server.url("/maven/");
    services.blocking = &rt.blocking();
    services.client = http::http_client();
    services.java.install_runtime = [this](http::HttpClient, fs::path data, std::uint32_t major)
        -> asio::awaitable<JavaInstall> {
      note_stage();
      runtime_majors.push_back(major);
      co_return JavaInstall{files::runtimes_dir(data) / "java-21" / "bin" / "java", "21.0.5"};
    };
    services.java.from_program = [this](const fs::path& program) {
      note_stage();
      return JavaInstall{program, "17.0.12"};
    };

    const std::string m = server.url("/maven");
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
    assets = {{"objects",
               {{"a/one.png", {{"hash", sha1_hex(kAssetOne)}, {"size", kAssetOne.size()}}},
                {"b/two.ogg", {{"hash", sha1_hex(kAssetTwo)}, {"size", kAssetTwo.size()}}},
                {"c/same-as-one.png", {{"hash", sha1_hex(kAssetOne)}, {"size", kAssetOne.size()}}}}}};
    loaders = json::array({{{"loader", {{"version", "0.17.0-beta.1"}, {"stable", false}}}},
                           {{"loader", {{"version", "0.16.9"}, {"stable", true}}}},
                           {{"loader", {{"version", "0.16.8"}, {"stable", true}}}}});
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
    maven["net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar.sha1"] =
        upper(sha1_hex(kLoaderJar)) + "  fabric-loader-0.16.9.jar\n";
    maven["org/ow2/asm/asm/9.7/asm-9.7.jar"] = kAsmJar;
    maven["net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar"] = kIntermediaryJar;

    serve();
  }

  json file_ref(const std::string& bytes, const std::string& path) {
    files_served[path] = bytes;
    return {{"sha1", sha1_hex(bytes)}, {"size", bytes.size()}, {"url", server.url(path)}};
  }
  json library(const std::string& name, std::optional<std::string> path, const std::string& bytes,
               const std::string& served_at) {
    json artifact = file_ref(bytes, served_at);
    if (path) artifact["path"] = *path;
    return {{"name", name}, {"downloads", {{"artifact", artifact}}}};
  }
  static json with_rules(json lib, const std::string& os) {
    lib["rules"] = json::array({{{"action", "allow"}, {"os", {{"name", os}}}}});
    return lib;
  }

  // The version document as served: its index reference follows the index
  // document, whatever a test did to that.
  std::string version_text() const {
    json v = version;
    v["assetIndex"]["sha1"] = sha1_hex(asset_index_text());
    v["assetIndex"]["size"] = asset_index_text().size();
    return v.dump();
  }
  std::string asset_index_text() const { return assets.dump(); }

  void serve() {
    auto route = [&](const std::string& path, std::function<std::string()> body) {
      server.route("GET", path, [this, body](const test::RecordedRequest&) {
        note_stage();
        return Reply::text(body());
      });
    };
    route("/mc/game/version_manifest_v2.json", [this] {
      json entry = {{"id", "1.21.1"}, {"type", "release"}, {"url", server.url("/v1/1.21.1.json")},
                    {"sha1", manifest_sha1.value_or(sha1_hex(version_text()))},
                    {"releaseTime", "2024-08-08T12:24:45+00:00"}};
      return json{{"latest", {{"release", "1.21.1"}}}, {"versions", json::array({entry})}}.dump();
    });
    route("/v1/1.21.1.json", [this] { return version_text(); });
    route("/indexes/17.json", [this] { return asset_index_text(); });
    route("/v2/versions/loader/1.21.1", [this] { return loaders.dump(); });
    route("/v2/versions/loader/1.21.1/0.16.9/profile/json", [this] { return profile.dump(); });
    server.route_prefix("GET", "/", [this](const test::RecordedRequest& r) {
      note_stage();
      if (auto f = files_served.find(r.path); f != files_served.end()) return Reply::text(f->second);
      if (r.path.starts_with("/maven/"))
        if (auto f = maven.find(r.path.substr(7)); f != maven.end()) return Reply::text(f->second);
      if (r.path.starts_with("/assets/")) {
        for (const std::string* body : {&kAssetOne, &kAssetTwo}) {
          const std::string h = sha1_hex(*body);
          if (r.path == "/assets/" + h.substr(0, 2) + "/" + h) return Reply::text(*body);
        }
      }
      return Reply::text("not here", 404);
    });
  }

  void note_stage() {
    std::lock_guard lock(stage_mu);
    const std::string s = progress.stage();
    if (stages.empty() || stages.back() != s) stages.push_back(s);
  }

  asio::awaitable<instance::InstanceSpec> install(std::optional<std::string> loader = std::nullopt,
                                                  std::optional<fs::path> java = std::nullopt) {
    return install_version_files(services, data, instance_dir, "1.21.1", std::move(loader),
                                 std::move(java), progress);
  }

  std::string error_of(asio::awaitable<instance::InstanceSpec> a) {
    try {
      test::run_awaitable(rt, std::move(a));
    } catch (const Error& e) {
      return e.text();
    }
    return "no error";
  }

  std::set<std::string> requested_paths() const {
    std::set<std::string> out;
    for (const auto& r : server.requests()) out.insert(r.path);
    return out;
  }

  // Every file below the temporary folder, relative to it.
  std::vector<std::string> files_below_root() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), root.path()).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  async::Runtime rt{4, 4};
  test::FakeHttpServer server;
  test::TempDir root;
  fs::path data = root / "data";
  fs::path instance_dir = root / "data" / "instances" / "my-world";
  InstallServices services{.profile = linux_profile()};
  report::JobProgress progress;
  std::mutex stage_mu;
  std::vector<std::string> stages;
  std::vector<std::uint32_t> runtime_majors;

  json version, assets, loaders, profile;
  std::optional<std::string> manifest_sha1;
  std::map<std::string, std::string> files_served;
  std::map<std::string, std::string> maven;
};

}  // namespace

TEST_F(VersionInstaller, InstallsEverythingAndRecordsIt) {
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
  EXPECT_EQ(spec.game_jar, version_dir / "1.21.1.jar");
  EXPECT_EQ(spec.jvm_args, (std::vector<std::string>{"-Dlinux", "-cp", "${classpath}",
                                                     "-DFabricMcEmu= net.minecraft.client.main.Main "}));
  EXPECT_EQ(spec.game_args, (std::vector<std::string>{"--username", "${auth_player_name}"}));
  EXPECT_EQ(spec.asset_index, "17");
  EXPECT_EQ(runtime_majors, std::vector<std::uint32_t>{21});

  // 5 libraries, the game jar, the asset index, 2 objects (3 names).
  ASSERT_EQ(spec.index.size(), 9u);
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

  EXPECT_THAT(warnings, testing::HasSubstr(fmt::format(
                            "warning: no SHA-1 for {}",
                            server.url("/maven/net/fabricmc/intermediary/1.21.1/intermediary-1.21.1.jar"))));
  EXPECT_EQ(stages, (std::vector<std::string>{"Reading Minecraft 1.21.1", "Reading Fabric",
                                              "Getting Java 21", "Downloading Minecraft 1.21.1"}));
  EXPECT_EQ(progress.total, 8u);  // the asset index is fetched on its own
  EXPECT_EQ(progress.done, 8u);
  EXPECT_EQ(requested_paths().count("/lib/asm.jar"), 0u);
  EXPECT_EQ(requested_paths().count("/lib/natives-windows.jar"), 0u);

  // The files on disk: documents as fetched, options seeded, the record in
  // key order.
  EXPECT_EQ(test::read_file(version_dir / "1.21.1.json"), version_text());
  EXPECT_EQ(test::read_file(files::versions_dir(data) / "fabric-loader-0.16.9-1.21.1" /
                            "fabric-loader-0.16.9-1.21.1.json"),
            profile.dump());
  EXPECT_TRUE(fs::exists(instance_dir / "options.txt"));
  const std::string record = test::read_file(instance_dir / "instance.json");
  std::size_t last = 0;
  for (const char* key : {"name", "minecraft", "version_type", "fabric_loader", "java", "java_version",
                          "main_class", "classpath", "game_jar", "jvm_args", "game_args",
                          "asset_index", "index"}) {
    const auto at = record.find(fmt::format("\"{}\":", key));
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_EQ(instance::read_instance_spec(instance_dir), spec);
}

TEST_F(VersionInstaller, ASecondRunFetchesOnlyDocumentsAndAChangedFileAgain) {
  test::run_awaitable(rt, install());
  server.clear_requests();
  test::run_awaitable(rt, install());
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
  test::write_file(files::libraries_dir(data) / "com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar",
                   std::string(kBrigadierJar.size(), '#'));
  const auto spec = test::run_awaitable(rt, install("0.16.9"));
  auto expected = documents;
  expected.erase("/v2/versions/loader/1.21.1");
  expected.insert("/lib/brigadier.jar");
  EXPECT_EQ(requested_paths(), expected);
  EXPECT_EQ(test::read_file(spec.classpath[3]), kBrigadierJar);
  // The one file fetched again and those left in place are indexed alike.
  for (const instance::IndexedFile& entry : spec.index)
    EXPECT_EQ(entry, instance::indexed_file(entry.path, entry.sha1)) << entry.path;
}

TEST_F(VersionInstaller, AVersionDocumentThatDoesNotMatchTheManifestWritesNothing) {
  manifest_sha1 = std::string(40, '0');
  EXPECT_EQ(error_of(install()), "version JSON for 1.21.1 does not match the manifest hash");
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(requested_paths(), (std::set<std::string>{"/mc/game/version_manifest_v2.json", "/v1/1.21.1.json"}));
}

TEST_F(VersionInstaller, HostileNamesAreRefusedAndNothingLeavesTheDataDirectory) {
  struct Case {
    std::function<void(VersionInstaller&)> spoil;
    std::string message;
  };
  const Case cases[] = {
      {[](VersionInstaller& t) { t.profile["libraries"][0]["name"] = ".x:y:1"; },
       R"(library path "/x/y/1/y-1.jar" leads out of the libraries folder)"},
      {[](VersionInstaller& t) { t.profile["libraries"][0]["name"] = "a:..:1"; },
       R"(library path "a/../1/..-1.jar" leads out of the libraries folder)"},
      {[](VersionInstaller& t) { t.profile["id"] = "../x"; }, R"(Fabric profile id "../x" is not a plain name)"},
      {[](VersionInstaller& t) { t.version["id"] = "../../evil"; }, R"(version id "../../evil" is not a plain name)"},
      {[](VersionInstaller& t) {
         t.version["libraries"][1]["downloads"]["artifact"]["path"] = "../../../escape.jar";
       },
       R"(library path "../../../escape.jar" leads out of the libraries folder)"},
      {[](VersionInstaller& t) {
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
  const json version0 = version, profile0 = profile, assets0 = assets;
  for (const auto& c : cases) {
    version = version0;
    profile = profile0;
    assets = assets0;
    c.spoil(*this);
    EXPECT_EQ(error_of(install()), c.message);
    for (const std::string& f : files_below_root())
      EXPECT_TRUE(f.starts_with("data/")) << f << " after " << c.message;
  }
}

TEST_F(VersionInstaller, LoaderChoiceAndVersionErrors) {
  loaders = json::array({{{"loader", {{"version", "0.17.0-beta.1"}, {"stable", false}}}}});
  EXPECT_EQ(error_of(install()), "no stable Fabric loader for Minecraft 1.21.1");
  // An unknown loader version fails at its profile.
  const std::string profile_url = server.url("/v2/versions/loader/1.21.1/0.0.1/profile/json");
  EXPECT_EQ(error_of(install("0.0.1")),
            fmt::format("GET {}: HTTP status client error (404 Not Found) for url ({})", profile_url, profile_url));
  EXPECT_EQ(error_of(install_version_files(services, data, instance_dir, "1.21.1-RC1", std::nullopt,
                                           std::nullopt, progress)),
            "unknown Minecraft version 1.21.1-RC1");
  version.erase("mainClass");
  EXPECT_THAT(error_of(install()), testing::StartsWith("unexpected version JSON: missing field `mainClass`"));
}

TEST_F(VersionInstaller, InstanceRecordAndJavaOverride) {
  // No javaVersion: Java 21 is asked for, but the override is used as it is.
  version.erase("javaVersion");
  fs::create_directories(instance_dir);
  test::write_file(instance_dir / "options.txt", "fov:0.5");
  auto meta = instance::new_instance_meta("my-world", "My World", "1.21.1", "", "", 4096,
                                          fs::path("/opt/jdk-17/bin/java"));
  instance::write_instance_meta(instance_dir, meta);
  const auto spec = test::run_awaitable(rt, install_instance_files(services, data, instance_dir, progress));
  EXPECT_EQ(spec.fabric_loader, "0.16.9");
  EXPECT_EQ(spec.java, fs::path("/opt/jdk-17/bin/java"));
  EXPECT_EQ(spec.java_version, "17.0.12");
  EXPECT_TRUE(runtime_majors.empty());
  EXPECT_THAT(stages, testing::Contains("Getting Java 21"));
  EXPECT_EQ(test::read_file(instance_dir / "options.txt"), "fov:0.5");
}

// A document whose transfer stops half-way is cut by the stall limit and
// fetched again, as a file is: one stall of each document costs the install
// nothing, and a document that stalls every time fails after three attempts.
TEST_F(VersionInstaller, StalledDocumentsAreFetchedAgain) {
  http::ClientOptions options;
  options.stall_limit = std::chrono::seconds(1);
  services.client = http::http_client(options);
  const std::vector<std::string> documents = {"/mc/game/version_manifest_v2.json", "/v1/1.21.1.json",
                                              "/v2/versions/loader/1.21.1",
                                              "/v2/versions/loader/1.21.1/0.16.9/profile/json"};
  for (const std::string& path : documents) server.fault("GET", path, test::Fault::stall(10).first(1));
  const instance::InstanceSpec spec = test::run_awaitable(rt, install());
  EXPECT_EQ(spec.fabric_loader, "0.16.9");
  for (const std::string& path : documents) {
    const auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [&](const auto& r) { return r.path == path; }), 2)
        << path;
  }

  server.clear_requests();
  server.fault("GET", documents[0], test::Fault::stall(10));
  const std::string url = server.url(documents[0]);
  EXPECT_EQ(error_of(install()),
            fmt::format("GET {}: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds", url));
  EXPECT_EQ(server.request_count(), 3u);
}

