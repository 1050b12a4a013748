#pragma once
// The synthetic game version both install benchmarks serve: 60 libraries,
// 4,000 asset objects of 1-64 KiB, a 20 MB game jar and a Fabric loader,
// with the documents that describe them, built from a fixed seed, and
// written to a folder for a web server to serve.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "http/client.hpp"
#include "support/digest.hpp"
#include "version/installer.hpp"

namespace tw::bench {

using json = nlohmann::ordered_json;
using tw::test::sha1_hex;

inline constexpr int kLibraries = 60;
inline constexpr int kAssets = 4000;

struct Site {
  std::map<std::string, std::string> files;  // path -> body
  std::vector<std::string> big_download;     // paths of the files the install fetches in bulk
  std::uint64_t big_bytes = 0;
};

// `base` is the server's address, without a trailing slash.
inline Site build_site(const std::string& base) {
  Site site;
  struct {
    const std::string& base;
    std::string url(const std::string& path) const { return base + path; }
  } server{base};
  std::mt19937_64 rng(42);
  auto random_bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  auto add = [&](const std::string& path, std::string body, bool bulk) {
    if (bulk) {
      site.big_download.push_back(path);
      site.big_bytes += body.size();
    }
    site.files[path] = std::move(body);
  };
  auto ref = [&](const std::string& path) {
    const std::string& body = site.files.at(path);
    return json{{"sha1", sha1_hex(body)}, {"size", body.size()}, {"url", server.url(path)}};
  };

  json objects = json::object();
  for (int i = 0; i < kAssets; ++i) {
    std::string body = random_bytes(1024 + rng() % (63 * 1024 + 1));
    const std::string hash = sha1_hex(body);
    objects[fmt::format("minecraft/sounds/s{}.ogg", i)] = {{"hash", hash}, {"size", body.size()}};
    add(fmt::format("/assets/{}/{}", hash.substr(0, 2), hash), std::move(body), true);
  }
  add("/indexes/bench.json", json{{"objects", objects}}.dump(), false);

  json libraries = json::array();
  for (int i = 0; i < kLibraries; ++i) {
    const std::string path = fmt::format("org/bench/lib{}/1.0/lib{}-1.0.jar", i, i);
    add("/lib/" + path, random_bytes(20'000 + rng() % 400'000), true);
    json artifact = ref("/lib/" + path);
    artifact["path"] = path;
    libraries.push_back({{"name", fmt::format("org.bench:lib{}:1.0", i)}, {"downloads", {{"artifact", artifact}}}});
  }
  add("/client.jar", random_bytes(20'000'000), true);

  json version = {{"id", "bench"},
                  {"mainClass", "net.minecraft.client.main.Main"},
                  {"assetIndex", ref("/indexes/bench.json")},
                  {"downloads", {{"client", ref("/client.jar")}}},
                  {"libraries", libraries},
                  {"javaVersion", {{"majorVersion", 21}}},
                  {"type", "release"}};
  version["assetIndex"]["id"] = "bench";
  add("/v1/bench.json", version.dump(), false);
  add("/mc/game/version_manifest_v2.json",
      json{{"versions",
            {{{"id", "bench"}, {"type", "release"}, {"url", server.url("/v1/bench.json")},
              {"sha1", sha1_hex(site.files.at("/v1/bench.json"))}, {"releaseTime", "2024"}}}}}
          .dump(),
      false);
  add("/v2/versions/loader/bench", R"([{"loader":{"version":"0.16.9","stable":true}}])", false);
  const std::string loader = "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar";
  add("/maven/" + loader, random_bytes(1'500'000), true);
  add("/maven/" + loader + ".sha1", sha1_hex(site.files.at("/maven/" + loader)), false);
  add("/v2/versions/loader/bench/0.16.9/profile/json",
      json{{"id", "fabric-loader-0.16.9-bench"},
           {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
           {"libraries", {{{"name", "net.fabricmc:fabric-loader:0.16.9"}, {"url", server.url("/maven/")}}}}}
          .dump(),
      false);
  return site;
}

// Every file of `site` below `root`, by its path. A path that is also a
// folder of others (the loader list) is written with ".body" added, which
// the server tries second.
inline void write_site(const Site& site, const std::filesystem::path& root) {
  std::set<std::string> folders;
  for (const auto& entry : site.files) {
    const std::string& path = entry.first;
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      folders.insert(path.substr(0, slash));
  }
  for (const auto& [path, body] : site.files) {
    const std::filesystem::path target = root / (folders.contains(path) ? path.substr(1) + ".body" : path.substr(1));
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) throw std::runtime_error("cannot write " + target.native());
  }
}

// The installer's services aimed at the site served from `base`; the Java
// runtime is left to the caller.
// `ca_file`: a test CA the client trusts besides the system's (for a site
// served over TLS), or empty.
inline version::InstallServices site_install_services(const std::string& base, async::Runtime& rt,
                                                      const std::filesystem::path& ca_file = {}) {
  version::InstallServices services;
  services.endpoints.version_manifest = base + "/mc/game/version_manifest_v2.json";
  services.endpoints.asset_store = base + "/assets";
  services.endpoints.fabric_meta = base + "/v2";
  services.endpoints.fabric_maven = base + "/maven/";
  services.blocking = &rt.blocking();
  http::ClientOptions options;
  options.extra_ca_file = ca_file;
  services.client = http::http_client(options);
  return services;
}

}  // namespace tw::bench
