#pragma once
// A launcher state whose data directory installs for real against local
// fakes: the game manifest, Fabric meta, Java and the catalogue, the pack
// format's download hosts over TLS, the launcher's client jar for 1.21.1 and
// its real pack builder plugged in.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/services.hpp"
#include "files/settings.hpp"
#include "http/client.hpp"
#include "instance_harness.hpp"
#include "commands/instances/commands.hpp"
#include "support/digest.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"

namespace tw::app {

namespace fs = std::filesystem;
using Answer = test::CommandAnswer;

// The fakes beside the harness's: built before the launcher state and gone
// after it, with the client jar in place before the state lists it.
struct LifecycleFakes {
  test::TempDir scratch;
  test::TempDir home;
  test::ScopedEnv xdg{"XDG_DATA_HOME", (home / "data").string()};
  test::FakeModrinth catalogue;
  fs::path client_jar = scratch / "tarnwick-client-1.21.1.jar";
  // The pack format's download hosts, served here.
  test::FakeHttpsServer hosts{{"cdn.modrinth.com", "github.com"}};

  LifecycleFakes() { test::JarBuilder("tarnwick", "1.0").write(client_jar); }

  http::ClientOptions client_options() const {
    http::ClientOptions options;
    options.extra_ca_file = hosts.ca_file();
    const auto port = static_cast<std::uint16_t>(hosts.port());
    options.loopback_hosts = {{"cdn.modrinth.com", port}, {"github.com", port}};
    return options;
  }
};

// The running launcher's pack builder.
inline Services pack_services() {
  Services s;
  s.build_pack = build_pack_instance;
  return s;
}

inline files::Settings lifecycle_settings() {
  files::Settings settings;
  settings.default_memory_mb = 3072;
  return settings;
}

struct InstanceLifecycle : LifecycleFakes, test::InstanceHarness {
  InstanceLifecycle()
      : test::InstanceHarness(lifecycle_settings(), {{"1.21.1", client_jar}}, client_options(), pack_services()) {
    app->endpoints.adoptium = server.base_url();
    app->endpoints.modrinth = catalogue.api();
    serve_game();
    serve_java();
    add_mod("P7dR8mSH", "fabric-api");
  }

  // Minecraft 1.21.1 with no libraries and no assets, and Fabric 0.16.9 as
  // the newest stable loader.
  void serve_game() {
    const std::string jar = "client jar bytes";
    const std::string index = R"({"objects":{}})";
    const nlohmann::json version = {
        {"id", "1.21.1"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assetIndex",
         {{"id", "17"}, {"sha1", test::sha1_hex(index)}, {"size", index.size()}, {"url", server.url("/index.json")}}},
        {"downloads",
         {{"client", {{"sha1", test::sha1_hex(jar)}, {"size", jar.size()}, {"url", server.url("/client.jar")}}}}},
        {"libraries", nlohmann::json::array()},
        {"type", "release"}};
    const std::string version_text = version.dump();
    const nlohmann::json manifest = {
        {"latest", nlohmann::json::object()},
        {"versions",
         {{{"id", "1.21.1"}, {"type", "release"}, {"url", server.url("/1.21.1.json")},
           {"sha1", test::sha1_hex(version_text)}, {"releaseTime", "2024"}}}}};
    server.route("GET", "/mc/game/version_manifest_v2.json", test::Reply::text(manifest.dump()));
    server.route("GET", "/1.21.1.json", test::Reply::text(version_text));
    server.route("GET", "/index.json", test::Reply::text(index));
    server.route("GET", "/client.jar", test::Reply::text(jar));
    server.route("GET", "/v2/versions/loader/1.21.1",
                 test::Reply::text(R"([{"loader":{"version":"0.17.0-beta","stable":false}},
                                      {"loader":{"version":"0.16.9","stable":true}}])"));
    server.route("GET", "/v2/versions/loader/1.21.1/0.16.9/profile/json",
                 test::Reply::text(R"({"id":"fabric-loader-0.16.9-1.21.1","mainClass":"Knot","libraries":[]})"));
  }

  void serve_java() {
    const fs::path file = scratch / "jre.tar.gz";
    test::write_tar_gz(file, test::fake_jre_entries("jdk-21.0.5-jre", "21.0.5"));
    const std::string bytes = test::read_file(file);
    server.route("GET", "/files/jre.tar.gz", test::Reply{200, {}, bytes});
    const nlohmann::json asset = {{"release_name", "jdk-21.0.5"},
                                  {"binary",
                                   {{"package",
                                     {{"checksum", test::sha256_hex(bytes)},
                                      {"link", server.url("/files/jre.tar.gz")},
                                      {"name", "OpenJDK21U-jre.tar.gz"},
                                      {"size", bytes.size()}}}}}};
    server.route("GET", "/v3/assets/latest/21/hotspot", test::Reply{200, {}, nlohmann::json::array({asset}).dump()});
  }

  // A catalogue mod with one 1.21.1 Fabric release, a real jar.
  void add_mod(const std::string& id, const std::string& slug) {
    catalogue.add_project(test::fake_project(id, slug, "mod", slug + " title"));
    auto v = test::fake_version(id + "-1", id, "release", {"1.21.1"});
    v["files"] = {catalogue.host_file(slug + "-1.0.jar", test::JarBuilder(slug, "1.0").bytes())};
    catalogue.add_version(v);
  }

  std::set<std::string> instance_folders() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "instances", ec)) out.insert(e.path().filename().string());
    return out;
  }

  // A pack file in `scratch` with this index and these archive entries.
  fs::path write_pack(const nlohmann::json& index, std::vector<std::pair<std::string, std::string>> entries = {}) {
    test::ZipBuilder zip;
    zip.add("modrinth.index.json", index.dump());
    for (auto& [name, data] : entries) zip.add(name, data);
    const fs::path file = scratch / ("pack-" + std::to_string(packs_written++) + ".mrpack");
    zip.write(file);
    return file;
  }
  int packs_written = 0;

  static nlohmann::json pack_index(nlohmann::json files,
                                   nlohmann::json deps = {{"minecraft", "1.21.1"}, {"fabric-loader", "0.15.0"}}) {
    return {{"formatVersion", 1}, {"game", "minecraft"}, {"name", "Cool Pack"}, {"versionId", "1"},
            {"files", std::move(files)}, {"dependencies", std::move(deps)}};
  }

  // A pack entry for `bytes` served by the download hosts at `url_path`.
  nlohmann::json hosted(const std::string& path, const std::string& bytes, const std::string& url_path,
                        bool sha512 = true) {
    hosts.route("GET", url_path, test::Reply::text(bytes));
    nlohmann::json hashes = {{"sha1", test::sha1_hex(bytes)}};
    if (sha512) hashes["sha512"] = test::sha512_hex(bytes);
    return {{"path", path},
            {"hashes", hashes},
            {"downloads", {"https://cdn.modrinth.com" + url_path}},
            {"fileSize", bytes.size()}};
  }

  nlohmann::json create_from(const std::string& name, const std::string& preset, const fs::path& path) {
    return done_of(call("create_instance",
                        nlohmann::json{{"req", {{"name", name}, {"minecraft", "1.21.1"}, {"preset", preset},
                                                {"path", path.string()}}}}.dump()));
  }

  std::string create(const std::string& name, const std::string& minecraft, const std::string& preset) {
    const Answer r = call("create_instance", nlohmann::json{{"req", {{"name", name}, {"minecraft", minecraft},
                                                                     {"preset", preset}}}}.dump());
    EXPECT_TRUE(r.ok) << r.json;
    return r.json;
  }
};

}  // namespace tw::app
