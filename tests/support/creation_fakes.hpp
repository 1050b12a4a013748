#pragma once
// Local fakes a new instance installs for real against: Minecraft 1.21.1
// with no libraries and no assets and Fabric 0.16.9 as the newest stable
// loader, a Java 21 runtime, catalogue mods with one 1.21.1 build, and
// Modrinth pack files whose listed files the pack format's download hosts
// serve over TLS.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "support/digest.hpp"
#include "support/fake_http.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"

namespace tw::test {

// The manifest at "/mc/game/version_manifest_v2.json" and Fabric meta at
// "/v2" of `server`.
inline void serve_minecraft_1_21_1(FakeHttpServer& server) {
  const std::string jar = "client jar bytes";
  const std::string index = R"({"objects":{}})";
  const nlohmann::json version = {
      {"id", "1.21.1"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"assetIndex",
       {{"id", "17"}, {"sha1", sha1_hex(index)}, {"size", index.size()}, {"url", server.url("/index.json")}}},
      {"downloads", {{"client", {{"sha1", sha1_hex(jar)}, {"size", jar.size()}, {"url", server.url("/client.jar")}}}}},
      {"libraries", nlohmann::json::array()},
      {"type", "release"}};
  const std::string version_text = version.dump();
  const nlohmann::json manifest = {
      {"latest", nlohmann::json::object()},
      {"versions",
       {{{"id", "1.21.1"}, {"type", "release"}, {"url", server.url("/1.21.1.json")}, {"sha1", sha1_hex(version_text)},
         {"releaseTime", "2024"}}}}};
  server.route("GET", "/mc/game/version_manifest_v2.json", Reply::text(manifest.dump()));
  server.route("GET", "/1.21.1.json", Reply::text(version_text));
  server.route("GET", "/index.json", Reply::text(index));
  server.route("GET", "/client.jar", Reply::text(jar));
  server.route("GET", "/v2/versions/loader/1.21.1",
               Reply::text(R"([{"loader":{"version":"0.17.0-beta","stable":false}},
                               {"loader":{"version":"0.16.9","stable":true}}])"));
  server.route("GET", "/v2/versions/loader/1.21.1/0.16.9/profile/json",
               Reply::text(R"({"id":"fabric-loader-0.16.9-1.21.1","mainClass":"Knot","libraries":[]})"));
}

// Adoptium's latest Java 21 at the root of `server`, its archive built in
// `scratch`.
inline void serve_java_21(FakeHttpServer& server, const std::filesystem::path& scratch) {
  const std::filesystem::path file = scratch / "jre.tar.gz";
  write_tar_gz(file, fake_jre_entries("jdk-21.0.5-jre", "21.0.5"));
  const std::string bytes = read_file(file);
  server.route("GET", "/files/jre.tar.gz", Reply{200, {}, bytes});
  const nlohmann::json asset = {{"release_name", "jdk-21.0.5"},
                                {"binary",
                                 {{"package",
                                   {{"checksum", sha256_hex(bytes)},
                                    {"link", server.url("/files/jre.tar.gz")},
                                    {"name", "OpenJDK21U-jre.tar.gz"},
                                    {"size", bytes.size()}}}}}};
  server.route("GET", "/v3/assets/latest/21/hotspot", Reply{200, {}, nlohmann::json::array({asset}).dump()});
}

// A catalogue mod with one 1.21.1 Fabric release, a real jar.
inline void add_fabric_mod(FakeModrinth& catalogue, const std::string& id, const std::string& slug) {
  catalogue.add_project(fake_project(id, slug, "mod", slug + " title"));
  auto v = fake_version(id + "-1", id, "release", {"1.21.1"});
  v["files"] = {catalogue.host_file(slug + "-1.0.jar", JarBuilder(slug, "1.0").bytes())};
  catalogue.add_version(v);
}

// The pack format's download hosts, served here.
struct PackHosts {
  FakeHttpsServer hosts{{"cdn.modrinth.com", "github.com"}};

  // A client that trusts the hosts' certificate and reaches them here.
  http::ClientOptions client_options() const {
    http::ClientOptions options;
    options.extra_ca_file = hosts.ca_file();
    const auto port = static_cast<std::uint16_t>(hosts.port());
    options.loopback_hosts = {{"cdn.modrinth.com", port}, {"github.com", port}};
    return options;
  }

  // A pack entry for `bytes` served at `url_path`.
  nlohmann::json hosted(const std::string& path, const std::string& bytes, const std::string& url_path,
                        bool sha512 = true) {
    hosts.route("GET", url_path, Reply::text(bytes));
    nlohmann::json hashes = {{"sha1", sha1_hex(bytes)}};
    if (sha512) hashes["sha512"] = sha512_hex(bytes);
    return {{"path", path},
            {"hashes", hashes},
            {"downloads", {"https://cdn.modrinth.com" + url_path}},
            {"fileSize", bytes.size()}};
  }
};

inline nlohmann::json pack_index(nlohmann::json files,
                                 nlohmann::json deps = {{"minecraft", "1.21.1"}, {"fabric-loader", "0.15.0"}}) {
  return {{"formatVersion", 1}, {"game", "minecraft"}, {"name", "Cool Pack"}, {"versionId", "1"},
          {"files", std::move(files)}, {"dependencies", std::move(deps)}};
}

// A pack file at `file` with this index and these archive entries.
inline void write_pack_file(const std::filesystem::path& file, const nlohmann::json& index,
                            const std::vector<std::pair<std::string, std::string>>& entries = {}) {
  ZipBuilder zip;
  zip.add("modrinth.index.json", index.dump());
  for (const auto& [name, data] : entries) zip.add(name, data);
  zip.write(file);
}

}  // namespace tw::test
