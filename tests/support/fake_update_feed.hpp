#pragma once
// An update feed for tests: an HTTPS fake on 127.0.0.1 (its certificate
// trusted through `client_options`), a throwaway signing key, and helpers
// that publish manifests and signed packages the way the launcher's feed
// lays them out.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "support/digest.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/java_runtime_fixture.hpp"
#include "support/signing_key.hpp"
#include "update/updater.hpp"

namespace tw::test {

// A package's bytes: the gzip-compressed tar of `entries`.
inline std::string package_bytes(const std::vector<TarEntry>& entries) {
  TempDir dir("tw-package");
  write_tar_gz(dir / "package.tar.gz", entries);
  return read_file(dir / "package.tar.gz");
}

struct FakeUpdateFeed {
  FakeHttpsServer server;
  SigningKey key;

  std::string base() const { return server.url("/feed"); }
  http::ClientOptions client_options() const {
    http::ClientOptions o;
    o.extra_ca_file = server.ca_file();
    return o;
  }

  // Serves `bytes` at /packages/{name}; its address.
  std::string serve_package(const std::string& name, const std::string& bytes) {
    server.route("GET", "/packages/" + name, Reply::text(bytes));
    return server.url("/packages/" + name);
  }

  // A manifest offering `version` with this build's platform entry.
  static nlohmann::json manifest(const std::string& version, const std::string& url, const std::string& signature,
                                 std::optional<std::string> sha256 = std::nullopt) {
    nlohmann::json entry{{"url", url}, {"signature", signature}};
    if (sha256) entry["sha256"] = *sha256;
    return {{"version", version},
            {"notes", "Notes of " + version},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{std::string(update::platform_key()), entry}}}};
  }

  // Serves `manifest` at /feed/{path} ("stable/latest.json", "v/1.0.4/latest.json").
  void serve_manifest(const std::string& path, const nlohmann::json& manifest) {
    server.route("GET", "/feed/" + path, Reply::text(manifest.dump()));
  }

  // Publishes a signed package of `entries` for `version` at the manifest
  // `path`, with the package's SHA-256 unless `sha256` says otherwise.
  std::string publish(const std::string& path, const std::string& version, const std::vector<TarEntry>& entries,
                      std::optional<std::string> sha256 = std::string("auto")) {
    const std::string bytes = package_bytes(entries);
    const std::string url = serve_package("launcher-" + version + ".tar.gz", bytes);
    if (sha256 && *sha256 == "auto") sha256 = sha256_hex(bytes);
    serve_manifest(path, manifest(version, url, key.sign(bytes), sha256));
    return bytes;
  }
};

}  // namespace tw::test
