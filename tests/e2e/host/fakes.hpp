#pragma once
// The outside world of the end-to-end host, all on 127.0.0.1: the game's
// version manifest with tiny versions (documents, a library, a game jar with
// a few grey block and item textures, and an asset index whose objects are a
// few bytes), Fabric meta and Maven, Adoptium serving a runtime whose
// `bin/java` is the fake Java, the sign-in
// chain, a catalogue with one Fabric modpack (its search hit, its version
// and its .mrpack file), the account's skin and cape changes, an online
// service with friends and shares, and one server that has nothing for the
// rest (session server, update feed, Spotify embed, product site).
//
// With TW_E2E_HTTP2=1 the game's hosts and the catalogue (its files
// included) are reached through nginx over TLS and HTTP/2 instead of plain
// HTTP/1.1; the host makes the launcher trust the front's test CA.
//
// A test fills the catalogue further with a seed file named by
// TW_E2E_CATALOGUE, read once at start:
//   {"projects": [{"id", "slug", "project_type", "title", ...}],
//    "versions": [{"id", "project_id", "version_number", "game_versions",
//                  "loaders", ..., "files": [{"filename", "path"}]}]}
// Each file's bytes come from the local file at "path" and are hosted; its
// hashes then answer the catalogue's look-ups by hash. Versions of a project
// are newest first, as listed; the newest that fits answers an update check.
//
// FAKE_SERVICES_LOG names a file that gets one JSON line for each skin, cape
// and online request the fakes receive, so that a test can read what the
// launcher sent.
//
// FAKE_CUT_FILES names a path of the game host ("/assets/"): every request
// for a file below it has its connection closed, as with a cut network.
// FAKE_HELD_FILES names another path whose files are answered only once the
// file FAKE_HELD_UNTIL exists (at most a minute later).
// FAKE_NO_BROWSER=1: the desktop has no web browser, every link the launcher
// opens fails.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/endpoints.hpp"
#include "platform/opener.hpp"
#include "support/fake_http.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fake_sign_in.hpp"
#include "support/fixtures.hpp"
#include "support/local_nginx.hpp"

namespace tw::e2e {

// One offered game version; every version shares the library and assets.
struct FakeGameVersion {
  std::string id;
  std::string type;          // "release" or "snapshot"
  std::string release_time;  // as the manifest writes it
};

// The versions in the manifest, newest first. "1.21" is there because the
// offered list starts with it.
const std::vector<FakeGameVersion>& fake_game_versions();
// The one modpack the fake catalogue finds, whatever the search.
inline constexpr const char* kFakeModpackTitle = "E2E Pack";
// Mod searches find this many mods, "E2E Mod 1" to "E2E Mod 95"; only the
// first can be installed (one build for every offered version). A mod search
// for kFakeSlowQuery answers after kFakeSlowMs with the one "E2E Slow Mod".
inline constexpr int kFakeModCount = 95;
inline constexpr const char* kFakeSlowQuery = "slow";
inline constexpr int kFakeSlowMs = 1500;
// The one stable Fabric loader the fake meta offers first.
inline constexpr const char* kFakeLoader = "0.19.5";
inline constexpr std::uint32_t kFakeJavaMajor = 21;

class FakeWorld {
 public:
  // `fake_java`: the program copied into the served runtime as `bin/java`.
  explicit FakeWorld(std::filesystem::path fake_java);

  http::Endpoints endpoints() const;
  // The browser the launcher opens for sign-in: it asks the fake identity
  // platform for the authorize address and follows its redirect back to the
  // launcher's loopback listener, as a user's browser would after a sign-in.
  std::shared_ptr<platform::Opener> browser() const;
  // A scratch folder that lives as long as the host.
  const std::filesystem::path& scratch() const { return scratch_.path(); }
  // The test CA the launcher must trust when the game's hosts and the
  // catalogue are served over HTTP/2 (TW_E2E_HTTP2=1); else empty.
  std::filesystem::path ca_file() const;

 private:
  void serve_game();
  void serve_fabric();
  void serve_adoptium();
  void serve_modpack();
  void seed_catalogue(const std::filesystem::path& seed);
  void serve_updates();
  void serve_mods();
  void serve_skins();
  void serve_online();
  // Appends one line to FAKE_SERVICES_LOG, when it is set.
  void note_received(const std::string& line);
  // The runtime archive for `major`, built on first request.
  const std::string& runtime_archive(std::uint32_t major);

  std::filesystem::path fake_java_;
  test::TempDir scratch_{"tw-e2e-host"};
  // What the handlers read: declared before the servers, so the servers
  // stop before it goes. Filled in the constructor, read-only after.
  std::map<std::string, std::string> files_;  // path -> bytes, for GET
  std::mutex runtimes_mu_;
  std::map<std::uint32_t, std::string> runtimes_;
  // The seeded versions with their hosted file entries, in seed order.
  std::vector<nlohmann::json> seeded_;
  test::Reply modpack_search_;  // what a search for modpacks finds
  // The Minecraft profile the skin and cape routes change, and the skins
  // uploaded so far (served at /textures/up/{n}.png).
  std::mutex profile_mu_;
  nlohmann::json profile_;
  std::vector<std::string> uploaded_;
  std::string default_skin_url_;
  std::mutex log_mu_;

  test::FakeHttpServer game_;  // manifest, versions, assets, Fabric, Adoptium
  test::FakeSignInServices sign_in_;
  // Skin textures, over https as the launcher hands them to the page; the
  // profile names another skin address when FAKE_SKIN_URL is set.
  test::FakeHttpsServer textures_;
  test::FakeModrinth modrinth_;
  // Friends and shares for a player with any token.
  test::FakeHttpServer online_;
  test::FakeHttpServer nothing_;
  // With TW_E2E_HTTP2=1: nginx over TLS and HTTP/2 in front of the game's
  // hosts and the catalogue, as the real ones speak it. Declared last, so
  // it stops first.
  std::unique_ptr<test::LocalNginx> front_;
};

// The fakes as a host starts them: anything not meant for a local fake goes
// to a closed port and fails at once (the proxy variables of this process
// and its children), so nothing leaves the machine whatever a test does;
// the world serves `fake_java` as the game's Java and, unless
// FAKE_JAVA_SCRIPT already names a script, that game prints one line and
// stays up until it is stopped. Null, with why on standard error after
// `host`, when the fakes cannot start.
std::unique_ptr<FakeWorld> start_fake_world(const std::filesystem::path& fake_java, std::string_view host);

}  // namespace tw::e2e
