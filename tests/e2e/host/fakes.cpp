/*
 * Stands in for the online services a launcher talks to, so that end-to-end runs work against
 * local HTTP servers. The FakeWorld constructor fills files_, a map from URL path to bytes, and
 * registers the routes; the documents it builds name their files by local addresses and by digests
 * taken from the served bytes. endpoints() then hands out the base addresses, and browser() gives
 * an opener that completes the sign-in by itself. Environment variables switch on special cases:
 * most are read during construction, while the services log and the missing browser are looked up
 * on each call.
 */
#include "e2e/host/fakes.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/digest.hpp"
#include "support/hex.hpp"
#include "support/java_runtime_fixture.hpp"

namespace tw::e2e {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::RecordedRequest;
using test::Reply;
using test::sha1_hex;

namespace {

constexpr const char* kAssetIndexId = "e2e-1";
// The metadata routes offer these versions, and serve_fabric stores a jar for each, which the
// profile route later fetches with at().
constexpr const char* kLoaders[] = {kFakeLoader, "0.19.4"};

Reply json_reply(const json& value) {
  Reply r = Reply::text(value.dump());
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// Digest and size come from the bytes themselves, so a client that verifies its download accepts
// it. Pass the same string that is stored in files_ for that address.
json file_ref(const std::string& bytes, const std::string& url) {
  return {{"sha1", sha1_hex(bytes)}, {"size", bytes.size()}, {"url", url}};
}

// Empty parts are dropped: "21//hotspot/" gives "21" and "hotspot", and an empty path gives no
// parts. The routes can therefore tell requests apart by the number of parts alone.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool known_version(const std::string& id) {
  for (const auto& v : fake_game_versions())
    if (v.id == id) return true;
  return false;
}

bool known_loader(const std::string& v) {
  for (const char* l : kLoaders)
    if (v == l) return true;
  return false;
}

// Maven's layout, with the dots of the group turned into slashes:
// net.fabricmc:fabric-loader:0.19.4 lies at
// net/fabricmc/fabric-loader/0.19.4/fabric-loader-0.19.4.jar. Clients get only the name and the
// repository address, so this has to match the path they work out.
std::string loader_jar_path(const std::string& v) {
  return fmt::format("net/fabricmc/fabric-loader/{0}/fabric-loader-{0}.jar", v);
}
std::string intermediary_jar_path(const std::string& game) {
  return fmt::format("net/fabricmc/intermediary/{0}/intermediary-{0}.jar", game);
}

// Follows the fake identity platform's redirect to the launcher's listener.
void play_sign_in(const std::string& authorize_url) {
  const std::string rest = authorize_url.substr(authorize_url.find("://") + 3);
  const std::string host_port = rest.substr(0, rest.find('/'));
  const std::string target = rest.substr(host_port.size());
  httplib::Client idp("http://" + host_port);
  idp.set_connection_timeout(5);
  idp.set_read_timeout(10);
  auto answer = idp.Get(target);
  // httplib does not follow redirects unless told to, so the 302 itself arrives here and its
  // Location can be read. On any other answer the launcher gets no callback.
  if (!answer || answer->status != 302) {
    std::fprintf(stderr, "e2e host: the sign-in page did not redirect\n");
    return;
  }
  const std::string location = answer->get_header_value("Location");
  // http://localhost:PORT/?code=...&state=...
  const std::string after = location.substr(location.find("://") + 3);
  const std::string listener = after.substr(0, after.find('/'));
  const std::string port = listener.substr(listener.rfind(':') + 1);
  // Connects to the IPv4 loopback address directly, so looking up "localhost" cannot lead to the
  // IPv6 one. The Host header below still carries the name and port from the redirect, as a
  // browser would send them.
  httplib::Client back("http://127.0.0.1:" + port);
  back.set_connection_timeout(5);
  back.set_read_timeout(10);
  httplib::Headers headers{{"Host", listener}};
  auto done = back.Get(after.substr(listener.size()), headers);
  if (!done) std::fprintf(stderr, "e2e host: the launcher's sign-in listener did not answer\n");
}

class HostBrowser final : public platform::Opener {
 public:
  explicit HostBrowser(std::string login_base) : login_base_(std::move(login_base)) {}

  // The sign-in runs on a detached thread with its own copy of url, because it outlives this call.
  // Its failures therefore show up only on stderr and never reach the caller.
  void open_url(const std::string& url) override {
    // FAKE_NO_BROWSER=1: a desktop without a web browser.
    if (const char* none = std::getenv("FAKE_NO_BROWSER"); none && std::string_view(none) == "1")
      throw std::runtime_error("no web browser handler is available");
    // The slash after the base address matters: without it, a base ending in ":80" would also
    // match an address on port 8080.
    if (url.starts_with(login_base_ + "/") && url.find("/authorize?") != std::string::npos) {
      // Off the caller's thread, as a browser would answer later.
      std::thread([url] { play_sign_in(url); }).detach();
      return;
    }
    // Folders and links: noted, never handed to the desktop.
    std::fprintf(stderr, "e2e host: open %s\n", url.c_str());
  }

  // Files shown in the file manager: noted, never handed to the desktop.
  void reveal(const std::filesystem::path& item) override {
    std::fprintf(stderr, "e2e host: reveal %s\n", item.c_str());
  }

 private:
  // Kept without a trailing slash, as open_url adds one before it compares.
  std::string login_base_;
};

}  // namespace

// The one list behind the manifest, the Fabric routes and the mod's game versions. It is built on
// first use and lives until the program ends, so callers may keep the reference. Versions written
// out elsewhere, such as 1.21.4 in the modpack, have to stay in it.
const std::vector<FakeGameVersion>& fake_game_versions() {
  static const std::vector<FakeGameVersion> versions = {
      {"25w46a", "snapshot", "2025-11-12T12:00:00+00:00"},
      {"1.21.11", "release", "2025-12-09T12:00:00+00:00"},
      {"1.21.4", "release", "2024-12-03T10:12:57+00:00"},
      {"1.21", "release", "2024-06-13T08:24:03+00:00"},
      {"1.20.6", "release", "2024-04-29T12:00:00+00:00"},
  };
  return versions;
}

// Throws when the fake Java is not a regular file, so the host stops at once and not later, when a
// runtime archive has to pack that file. The servers' handlers capture this, so the object has to
// stay where it was built.
FakeWorld::FakeWorld(fs::path fake_java) : fake_java_(std::move(fake_java)) {
  if (!fs::is_regular_file(fake_java_)) throw std::runtime_error("no fake Java at " + fake_java_.string());
  if (const char* h2 = std::getenv("TW_E2E_HTTP2"); h2 && std::string_view(h2) == "1") {
    // Before any route is made, so the documents name the front.
    test::NginxOptions front{.http2 = true, .workers = 1};
    // The order here fixes the numbers used below: base_url(0) leads to the game host and
    // base_url(1) to the catalogue.
    front.upstreams = {game_.own_base_url(), modrinth_.http().own_base_url()};
    front_ = std::make_unique<test::LocalNginx>(scratch_ / "front-root", scratch_ / "front", front);
    game_.serve_through(front_->base_url(0));
    modrinth_.http().serve_through(front_->base_url(1));
  }
  serve_game();
  serve_fabric();
  serve_adoptium();
  serve_modpack();
  // Names a JSON file for seed_catalogue; an empty value counts as unset.
  if (const char* seed = std::getenv("TW_E2E_CATALOGUE"); seed && *seed) seed_catalogue(seed);
  serve_updates();
  serve_mods();
  // Looks the path up when the request comes, so one handler serves whatever the serve functions
  // have stored. There is no lock around files_: it is filled during construction and only read by
  // the handlers afterwards.
  const auto serve_file = [this](const RecordedRequest& r) {
    if (auto f = files_.find(r.path); f != files_.end()) return Reply::text(f->second);
    return Reply::text("not here", 404);
  };
  game_.route_prefix("GET", "/", serve_file);
  // FAKE_CUT_FILES: the network cut for the files below that path of the
  // game host, each request's connection closed with nothing sent.
  if (const char* cut = std::getenv("FAKE_CUT_FILES"); cut && *cut == '/') {
    game_.route_prefix("GET", cut, serve_file);
    game_.fault("GET", cut, test::Fault::close());
  }
  // FAKE_HELD_FILES: the files below that path wait until the file
  // FAKE_HELD_UNTIL exists (at most a minute), so a test decides when a
  // download ends.
  const char* held = std::getenv("FAKE_HELD_FILES");
  const char* until = std::getenv("FAKE_HELD_UNTIL");
  // Both variables are needed; with only one of them set, nothing is held.
  if (held && *held == '/' && until && *until) {
    game_.route_prefix("GET", held, [serve_file, gate = fs::path(until)](const RecordedRequest& r) {
      // The handler blocks and looks for the file every 50 ms. When the minute is over it serves
      // the file anyway, so a gate that never appears slows a test down but does not hang it.
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!fs::exists(gate) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return serve_file(r);
    });
  }

  // FAKE_STALLED_CATALOGUE_FILES=1: the catalogue's files send their
  // headers and then nothing, so an install waits on its download.
  if (const char* stall = std::getenv("FAKE_STALLED_CATALOGUE_FILES"); stall && std::string_view(stall) == "1")
    modrinth_.http().fault("GET", "/files/", test::Fault::stall(0));

  serve_skins();
  serve_online();
  // The identity platform's sign-in page: the user signs in at once and the
  // platform sends the browser back with a code.
  sign_in_.server.route("GET", "/consumers/oauth2/v2.0/authorize", [](const RecordedRequest& r) {
    // The query string is put behind "/?" to look like a request target again. Without a question
    // mark find gives npos, npos + 1 wraps to 0 and the whole target is taken; no redirect_uri is
    // then found and the answer is 400.
    const auto query = auth::redirect_query("/?" + r.target.substr(r.target.find('?') + 1));
    const auto redirect = query.find("redirect_uri");
    const auto state = query.find("state");
    if (redirect == query.end() || state == query.end()) return Reply::text("missing redirect_uri or state", 400);
    // The state goes back with the code because OAuth clients compare it with the one they sent.
    return Reply::redirect(redirect->second + "/?code=e2e-code&state=" + state->second);
  });
}

// Adds one line to the file named by FAKE_SERVICES_LOG, or does nothing if that is unset or empty.
// The lock keeps lines from parallel requests apart. The stream is declared after the lock and so
// closes before the lock is released, which means a line is written out before the next one
// starts.
void FakeWorld::note_received(const std::string& line) {
  const char* file = std::getenv("FAKE_SERVICES_LOG");
  if (!file || !*file) return;
  std::lock_guard lock(log_mu_);
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << line << '\n';
}

// The account's skin, from a local texture server (https, as the launcher
// rewrites texture addresses to https), one official cape, and the
// services' skin and cape changes, which answer with the changed profile.
void FakeWorld::serve_skins() {
  // A colour gradient; at the last pixel 63 * 4 is 252, which still fits into a byte.
  const std::string skin = test::png_bytes(64, 64, [](int x, int y) {
    return test::Rgba{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 160, 255};
  });
  const std::string cape = test::png_bytes(64, 32, test::Rgba{200, 40, 40, 255});
  auto png = [](std::string bytes) {
    Reply r = Reply::text(std::move(bytes));
    r.headers.emplace_back("Content-Type", "image/png");
    // Lets a web page from another origin read the picture's pixels and not just show it.
    r.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return r;
  };
  textures_.route("GET", "/textures/skin.png", png(skin));
  textures_.route("GET", "/textures/cape.png", png(cape));
  // An upload is named by its place in uploaded_, so the third one is 2.png. The list only grows,
  // which keeps earlier addresses working after a new upload or a reset.
  textures_.route_prefix("GET", "/textures/up/", [this, png](const RecordedRequest& r) {
    const std::string n = r.path.substr(std::string_view("/textures/up/").size());
    std::lock_guard lock(profile_mu_);
    for (std::size_t i = 0; i < uploaded_.size(); ++i)
      if (n == fmt::format("{}.png", i)) return png(uploaded_[i]);
    return Reply::text("not here", 404);
  });
  // FAKE_SKIN_URL names another address for the skin, such as one on a
  // texture host that cannot be reached.
  const char* other_skin = std::getenv("FAKE_SKIN_URL");
  // Stored as a member because the reset route has to bring back this same address.
  default_skin_url_ = other_skin && *other_skin ? other_skin : textures_.url("/textures/skin.png");
  // The state that the routes below change and return, shared by all requests whatever token they
  // carry. profile_mu_ guards it together with uploaded_.
  profile_ = json{{"id", "0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5"},
                  {"name", "Alex"},
                  {"skins", json::array({{{"id", "s1"}, {"state", "ACTIVE"}, {"url", default_skin_url_}, {"variant", "CLASSIC"}}})},
                  {"capes", json::array({{{"id", "c1"}, {"state", "INACTIVE"}, {"url", textures_.url("/textures/cape.png")},
                                          {"alias", "Migrator"}}})}};

  // Takes no lock itself: each caller already holds profile_mu_, and the profile is turned into
  // text before the caller lets go of it.
  auto reply = [this] { return json_reply(profile_); };
  sign_in_.server.route("GET", "/minecraft/profile", [this, reply](const RecordedRequest&) {
    std::lock_guard lock(profile_mu_);
    return reply();
  });
  sign_in_.server.route("POST", "/minecraft/profile/skins", [this, reply](const RecordedRequest& r) {
    std::string variant;
    const test::FormPart* file = nullptr;
    for (const auto& part : r.parts) {
      if (part.name == "variant") variant = part.content;
      if (part.name == "file") file = &part;
    }
    // Checked before anything is logged or changed, so a refused upload leaves no trace.
    if (!file) return Reply::text(R"({"errorMessage":"no file"})", 400);
    note_received(json{{"route", "skin upload"}, {"variant", variant}, {"bytes", file->content.size()}}.dump());
    std::lock_guard lock(profile_mu_);
    uploaded_.push_back(file->content);
    // The file number is one less than the new length and the id below one more: the first upload
    // is 0.png with id "s2", since "s1" is the default skin. The new entry replaces the whole
    // list, so exactly one skin is active. A variant other than "slim", or none, counts as
    // CLASSIC.
    const std::string url = textures_.url(fmt::format("/textures/up/{}.png", uploaded_.size() - 1));
    profile_["skins"] = json::array({{{"id", fmt::format("s{}", uploaded_.size() + 1)},
                                      {"state", "ACTIVE"},
                                      {"url", url},
                                      {"variant", variant == "slim" ? "SLIM" : "CLASSIC"}}});
    return reply();
  });
  sign_in_.server.route("DELETE", "/minecraft/profile/skins/active", [this, reply](const RecordedRequest&) {
    note_received(json{{"route", "skin reset"}}.dump());
    std::lock_guard lock(profile_mu_);
    profile_["skins"] = json::array(
        {{{"id", "s1"}, {"state", "ACTIVE"}, {"url", default_skin_url_}, {"variant", "CLASSIC"}}});
    return reply();
  });
  // Makes the cape with this id active and the others inactive. No id, or one that is not in the
  // list, leaves no cape active, and the answer is the profile in either case.
  auto set_cape = [this, reply](std::optional<std::string> id) {
    std::lock_guard lock(profile_mu_);
    for (auto& c : profile_["capes"]) c["state"] = id && c["id"] == *id ? "ACTIVE" : "INACTIVE";
    return reply();
  };
  sign_in_.server.route("PUT", "/minecraft/profile/capes/active", [this, set_cape](const RecordedRequest& r) {
    // With exceptions turned off, a body that is not JSON becomes a discarded value. It is not an
    // object, so the id ends up empty and matches no cape.
    const json body = json::parse(r.body, nullptr, false);
    const std::string id = body.is_object() && body.contains("capeId") && body["capeId"].is_string()
                               ? body["capeId"].get<std::string>()
                               : std::string();
    note_received(json{{"route", "cape show"}, {"capeId", id}}.dump());
    return set_cape(id);
  });
  sign_in_.server.route("DELETE", "/minecraft/profile/capes/active", [this, set_cape](const RecordedRequest&) {
    note_received(json{{"route", "cape hide"}}.dump());
    return set_cape(std::nullopt);
  });
}

// Friends, requests and shares, the same for any token: two friends (one
// online), a request to the player, and a shared modpack.
void FakeWorld::serve_online() {
  // Taken once at construction. Ages such as now - 7200, two hours ago, are fixed from then on and
  // grow while the host runs.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const json friends = {
      {"friends", json::array({{{"uuid", "5b1e0c2d3a4f45968e7d6c5b4a392817"}, {"name", "Brisk_Otter"}, {"online", true}, {"lastSeen", now}},
                               {{"uuid", "6c2f1d3e4b5a46a79f8e7d6c5b4a3928"}, {"name", "Lanternfish"}, {"online", false}, {"lastSeen", now - 7200}}})},
      {"incoming", json::array({{{"uuid", "7d3a2e4f5c6b47b8a09f8e7d6c5b4a39"}, {"name", "Quartz_Fox"}, {"created", now - 120}}})},
      {"outgoing", json::array()}};
  const json shares = {{"shares", json::array({{{"id", "sh1"},
                                                {"from", "6c2f1d3e4b5a46a79f8e7d6c5b4a3928"},
                                                {"fromName", "Lanternfish"},
                                                {"kind", "modpack"},
                                                {"title", "Lantern's pack"},
                                                {"payload", {{"minecraft", "1.21.4"}, {"mods", json::array()}, {"packs", json::array()}}},
                                                {"created", now - 600}}})}};
  online_.route("GET", "/v1/friends", json_reply(friends));
  online_.route("GET", "/v1/shares", json_reply(shares));
  // Makes a handler that logs the request and gives a canned answer. It does not change the
  // friends or shares, so the GET routes say the same after an accept, a removal or a delete.
  auto noted = [this](std::string route, json answer) {
    return [this, route = std::move(route), answer = std::move(answer)](const RecordedRequest& r) {
      const json body = json::parse(r.body, nullptr, false);
      // A discarded value would not come out as valid JSON, so an unreadable body is logged as
      // null.
      note_received(json{{"route", route}, {"body", body.is_discarded() ? json(nullptr) : body}}.dump());
      json out = answer;
      // The only answer that depends on the request: the name asked for is sent back. The answer
      // is copied first, so one request does not change the next one's reply.
      if (route == "friend request" && body.is_object() && body.contains("name")) out["name"] = body["name"];
      return json_reply(out);
    };
  };
  online_.route("POST", "/v1/friends/request", noted("friend request", {{"status", "sent"}}));
  online_.route("POST", "/v1/friends/accept", noted("friend accept", {{"ok", true}}));
  online_.route("POST", "/v1/friends/remove", noted("friend remove", {{"ok", true}}));
  online_.route("POST", "/v1/shares", noted("share send", {{"id", "sh2"}}));
  online_.route("POST", "/v1/shares/delete", noted("share delete", {{"ok", true}}));
}

// Builds the chain a launcher walks: manifest, version document, then client jar, library, asset
// index and assets. It works from the far end backwards, because each document holds the digest
// and address of what it points to. Bytes must not change after they have been hashed.
void FakeWorld::serve_game() {
  const std::string lib = test::ZipBuilder().add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n").bytes();
  const std::string lib_path = "com/example/e2e-tiny/1.0/e2e-tiny-1.0.jar";
  files_["/libraries/" + lib_path] = lib;

  json objects = json::object();
  const std::vector<std::pair<std::string, std::string>> assets = {
      {"minecraft/sounds.json", "{}"},
      {"icons/icon_16x16.png", test::png_bytes(16, 16, test::Rgba{123, 68, 214, 255})},
  };
  for (const auto& [name, bytes] : assets) {
    const std::string h = sha1_hex(bytes);
    objects[name] = {{"hash", h}, {"size", bytes.size()}};
    // Assets lie under the first two hex digits of their hash and then the whole hash: one that
    // starts with ab12 is at /assets/ab/ab12 and so on. This fits the asset_store address in
    // endpoints().
    files_["/assets/" + h.substr(0, 2) + "/" + h] = bytes;
  }
  const std::string index = json{{"objects", objects}}.dump();
  files_[fmt::format("/indexes/{}.json", kAssetIndexId)] = index;

  // A few of the game's textures, for the studio to start from: grey
  // pictures with a light and a dark half, so a tint shows in both.
  const auto grey = [](std::uint8_t light, std::uint8_t dark) {
    // The pictures are 16 pixels wide, so columns 0 to 7 are light and 8 to 15 dark.
    return [=](int x, int) {
      const std::uint8_t v = x < 8 ? light : dark;
      return test::Rgba{v, v, v, 255};
    };
  };
  const std::vector<std::pair<std::string, std::string>> textures = {
      {"assets/minecraft/textures/block/obsidian.png", test::png_bytes(16, 16, grey(200, 60))},
      {"assets/minecraft/textures/block/glowstone.png", test::png_bytes(16, 16, grey(240, 120))},
      {"assets/minecraft/textures/item/diamond_sword.png", test::png_bytes(16, 16, grey(180, 90))},
  };

  json entries = json::array();
  for (const FakeGameVersion& v : fake_game_versions()) {
    // A jar for each version, with the id in version.json, so clients of different versions have
    // different bytes and digests.
    test::ZipBuilder jar;
    jar.add("version.json", json{{"id", v.id}, {"name", v.id}}.dump()).add("pack.png", "png");
    for (const auto& [name, bytes] : textures) jar.add(name, bytes);
    const std::string client = jar.bytes();
    const std::string client_path = fmt::format("/v1/objects/{}/client.jar", v.id);
    files_[client_path] = client;
    json asset_index = file_ref(index, game_.url(fmt::format("/indexes/{}.json", kAssetIndexId)));
    asset_index["id"] = kAssetIndexId;
    asset_index["totalSize"] = 0;
    json artifact = file_ref(lib, game_.url("/libraries/" + lib_path));
    artifact["path"] = lib_path;
    // The words in ${...} are sent literally; the launcher fills them in when it builds the
    // command line.
    const json version = {
        {"id", v.id},
        {"type", v.type},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"arguments",
         {{"game", json::array({"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                                "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex",
                                "${assets_index_name}", "--uuid", "${auth_uuid}", "--accessToken",
                                "${auth_access_token}", "--userType", "${user_type}", "--versionType",
                                "${version_type}"})},
          {"jvm", json::array({"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"})}}},
        {"assetIndex", asset_index},
        {"downloads", {{"client", file_ref(client, game_.url(client_path))}}},
        {"libraries", json::array({{{"name", "com.example:e2e-tiny:1.0"}, {"downloads", {{"artifact", artifact}}}}})},
        {"javaVersion", {{"component", "java-runtime-delta"}, {"majorVersion", kFakeJavaMajor}}},
        {"releaseTime", v.release_time},
        {"time", v.release_time},
    };
    // Turned into text once: the same string gives the digest in the path, the served file and the
    // digest in the manifest. A second dump after a change would no longer match.
    const std::string doc = version.dump();
    const std::string doc_path = fmt::format("/v1/packages/{}/{}.json", sha1_hex(doc), v.id);
    files_[doc_path] = doc;
    entries.push_back({{"id", v.id},
                       {"type", v.type},
                       {"url", game_.url(doc_path)},
                       {"time", v.release_time},
                       {"releaseTime", v.release_time},
                       {"sha1", sha1_hex(doc)},
                       {"complianceLevel", 1}});
  }
  // "latest" repeats two ids from fake_game_versions by hand, so both must also be among the
  // entries.
  files_["/mc/game/version_manifest_v2.json"] =
      json{{"latest", {{"release", "1.21.11"}, {"snapshot", "25w46a"}}}, {"versions", entries}}.dump();
}

// The jars go into files_ first, since the profile route and the loop at the end fetch them with
// at(), which throws when a path is missing.
void FakeWorld::serve_fabric() {
  for (const char* l : kLoaders) {
    const std::string jar = test::JarBuilder("fabricloader", l).name("Fabric Loader").bytes();
    files_["/maven/" + loader_jar_path(l)] = jar;
  }
  for (const FakeGameVersion& v : fake_game_versions())
    files_["/maven/" + intermediary_jar_path(v.id)] =
        test::ZipBuilder().add("mappings/mappings.tiny", "tiny\t2\t0\tofficial\tintermediary\n").bytes();

  game_.route("GET", "/fabric/v2/versions/loader", [](const RecordedRequest&) {
    json out = json::array();
    for (const char* l : kLoaders) out.push_back({{"separator", "."}, {"version", l}, {"stable", true}});
    return json_reply(out);
  });
  game_.route_prefix("GET", "/fabric/v2/versions/loader/", [this](const RecordedRequest& r) {
    // Two forms are understood: GAME lists the loaders for that version, and
    // GAME/LOADER/profile/json gives the launch profile. Everything else ends in the 404 at the
    // bottom.
    const auto parts = split_path(r.path.substr(std::string_view("/fabric/v2/versions/loader/").size()));
    if (parts.size() == 1) {
      json out = json::array();
      // An unknown game version gets an empty list, not an error; only the profile form answers
      // 404 for it.
      if (!known_version(parts[0])) return json_reply(out);
      for (const char* l : kLoaders)
        out.push_back({{"loader", {{"separator", "."}, {"version", l}, {"stable", true}}},
                       {"intermediary", {{"version", parts[0]}, {"stable", true}}}});
      return json_reply(out);
    }
    if (parts.size() == 4 && parts[2] == "profile" && parts[3] == "json" && known_version(parts[0]) &&
        known_loader(parts[1])) {
      const std::string& game = parts[0];
      const std::string& loader = parts[1];
      const std::string maven = game_.url("/maven/");
      // Read back from files_ so that the digest and size in the profile belong to the jar that is
      // really served.
      const std::string loader_jar = files_.at("/maven/" + loader_jar_path(loader));
      json libraries = json::array(
          {{{"name", "net.fabricmc:fabric-loader:" + loader}, {"url", maven}, {"sha1", sha1_hex(loader_jar)},
            {"size", loader_jar.size()}},
           // No digest here: the installer takes it from the companion file.
           {{"name", "net.fabricmc:intermediary:" + game}, {"url", maven}}});
      return json_reply({{"id", fmt::format("fabric-loader-{}-{}", loader, game)},
                         {"inheritsFrom", game},
                         {"type", "release"},
                         {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
                         {"arguments",
                          {{"game", json::array()}, {"jvm", json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
                         {"libraries", libraries}});
    }
    return Reply::text("not found", 404);
  });
  // Supplies the digests that the profile leaves out for the intermediary jars. The loader jars
  // need no such file, as their digest is in the profile itself.
  for (const FakeGameVersion& v : fake_game_versions()) {
    const std::string path = "/maven/" + intermediary_jar_path(v.id);
    files_[path + ".sha1"] = sha1_hex(files_.at(path));
  }
}

void FakeWorld::serve_modpack() {
  const std::string project = "e2epack1";
  modrinth_.add_project(test::fake_project(project, "e2e-pack", "modpack", kFakeModpackTitle));
  // The pack lists no files of its own, so it asks only for the game and the loader under
  // "dependencies". Both have to be versions that the manifest and the Fabric routes offer.
  const std::string index = json{{"formatVersion", 1},
                                 {"game", "minecraft"},
                                 {"versionId", "1.0"},
                                 {"name", kFakeModpackTitle},
                                 {"files", json::array()},
                                 {"dependencies", {{"minecraft", "1.21.4"}, {"fabric-loader", kFakeLoader}}}}
                                .dump();
  const std::string pack = test::ZipBuilder().add("modrinth.index.json", index).bytes();
  // The unordered JSON type, unlike the json alias of this file, because it goes to the catalogue
  // fixture.
  nlohmann::json version = test::fake_version("e2epackv1", project, "release", {"1.21.4"}, {"fabric"});
  version["files"] = nlohmann::json::array({modrinth_.host_file("e2e-pack-1.0.mrpack", pack)});
  modrinth_.add_version(version);
  const json hit = {{"project_id", project},
                    {"slug", "e2e-pack"},
                    {"title", kFakeModpackTitle},
                    {"description", "A pack of the end-to-end host."},
                    {"icon_url", nullptr},
                    {"downloads", 1234},
                    {"author", "e2e"},
                    {"categories", json::array({"fabric"})},
                    {"project_type", "modpack"},
                    {"date_modified", "2025-12-01T12:00:00Z"}};
  // Answered by the search of serve_mods, which also finds the mods.
  modpack_search_ = json_reply({{"hits", json::array({hit})}, {"offset", 0}, {"limit", 20}, {"total_hits", 1}});
}

// Only mod 1 gets a project, a version and a file here. The other mods are made up by the search
// route as plain hits with nothing behind them to install.
void FakeWorld::serve_mods() {
  // The mod claims each fake game version, so it fits an instance of any of them.
  std::vector<std::string> game_versions;
  for (const FakeGameVersion& v : fake_game_versions()) game_versions.push_back(v.id);
  modrinth_.add_project(test::fake_project("e2emod1", "e2e-mod-1", "mod", "E2E Mod 1"));
  nlohmann::json version = test::fake_version("e2emod1v1", "e2emod1", "release", game_versions, {"fabric"});
  version["files"] = nlohmann::json::array(
      {modrinth_.host_file("e2e-mod-1-1.0.jar", test::JarBuilder("e2e_mod_1", "1.0").name("E2E Mod 1").bytes())});
  modrinth_.add_version(version);

  const auto mod_hit = [](const std::string& id, const std::string& title) {
    return json{{"project_id", id},
                {"slug", id},
                {"title", title},
                {"description", "A mod of the end-to-end host."},
                {"icon_url", nullptr},
                {"downloads", 4127},
                {"author", "e2e"},
                {"categories", json::array({"fabric", "utility"})},
                {"project_type", "mod"},
                {"date_modified", "2025-12-01T12:00:00Z"}};
  };
  // Takes over the catalogue's search: modpacks keep their one canned hit.
  modrinth_.http().route("GET", "/v2/search", [this, mod_hit](const RecordedRequest& r) {
    std::string query, facets;
    // Used when the request leaves these out. Values that are present must be numbers, as stoul
    // throws on other text.
    std::size_t offset = 0, limit = 20;
    for (const auto& [key, value] : test::query_pairs(r.target)) {
      if (key == "query") query = value;
      if (key == "facets") facets = value;
      if (key == "offset") offset = std::stoul(value);
      if (key == "limit") limit = std::stoul(value);
    }
    // facets is JSON text, and the closing quote is part of the search: without it
    // "project_type:modpack" would match too, and modpack searches would get mods.
    if (facets.find("project_type:mod\"") == std::string::npos) return modpack_search_;
    // Sleeps in the handler before it gives its single hit, so a test can see what happens while a
    // search is still open or when a later one answers first.
    if (query == kFakeSlowQuery) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kFakeSlowMs));
      return json_reply({{"hits", json::array({mod_hit("e2eslow", "E2E Slow Mod")})},
                         {"offset", 0},
                         {"limit", limit},
                         {"total_hits", 1}});
    }
    json hits = json::array();
    // n counts from 1: offset 20 with limit 20 gives mods 21 to 40. An offset past the end gives
    // no hits but the same total. Apart from the slow query, the query text does not narrow the
    // result.
    for (std::size_t n = offset + 1; n <= static_cast<std::size_t>(kFakeModCount) && n <= offset + limit; ++n)
      hits.push_back(mod_hit(n == 1 ? "e2emod1" : fmt::format("e2emod{}", n), fmt::format("E2E Mod {}", n)));
    return json_reply({{"hits", hits}, {"offset", offset}, {"limit", limit}, {"total_hits", kFakeModCount}});
  });
}

// Each entry starts from the fixture's defaults and then takes over the keys given in the seed, so
// a project needs just "id" and "slug", and a version "id" and "project_id". A missing one makes
// at() throw, which ends the construction.
void FakeWorld::seed_catalogue(const fs::path& seed) {
  using plain = nlohmann::json;
  const plain doc = plain::parse(test::read_file(seed));
  for (const auto& p : doc.value("projects", plain::array())) {
    plain project = test::fake_project(p.at("id").get<std::string>(), p.at("slug").get<std::string>(),
                                       p.value("project_type", "mod"), p.value("title", ""));
    for (const auto& [key, value] : p.items()) project[key] = value;
    modrinth_.add_project(std::move(project));
  }
  for (const auto& v : doc.value("versions", plain::array())) {
    plain version = test::fake_version(v.at("id").get<std::string>(), v.at("project_id").get<std::string>(),
                                       v.value("version_type", "release"),
                                       v.value("game_versions", std::vector<std::string>{}),
                                       v.value("loaders", std::vector<std::string>{"fabric"}));
    for (const auto& [key, value] : v.items())
      if (key != "files") version[key] = value;
    // In the seed, "files" holds names and paths on disk, which is why the copy above leaves it
    // out. Here each file is read, hosted by the catalogue and replaced by the entry that
    // host_file returns. The first file listed becomes the primary one.
    version["files"] = plain::array();
    bool primary = true;
    for (const auto& f : v.value("files", plain::array())) {
      version["files"].push_back(modrinth_.host_file(f.at("filename").get<std::string>(),
                                                     test::read_file(f.at("path").get<std::string>()), primary));
      primary = false;
    }
    // Copied before the move below gives the version away. serve_updates searches this list, and
    // its order is that of the seed file.
    seeded_.push_back(version);
    modrinth_.add_version(std::move(version));
  }
}

// The newest seeded version of the project each hash belongs to that fits
// the asked game versions and loaders.
void FakeWorld::serve_updates() {
  modrinth_.http().route("POST", "/v2/version_files/update", [this](const RecordedRequest& r) {
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("hashes") || !body["hashes"].is_array())
      return Reply::text(R"({"error":"invalid_input"})", 400);
    // True if the version has at least one of the wanted values under that key. A list that is
    // missing or empty sets no condition, so a client may ask by game version alone.
    const auto shares = [](const nlohmann::json& version, const char* key, const nlohmann::json& wanted) {
      if (!wanted.is_array() || wanted.empty()) return true;
      for (const auto& have : version.value(key, nlohmann::json::array()))
        for (const auto& want : wanted)
          if (have == want) return true;
      return false;
    };
    nlohmann::json out = nlohmann::json::object();
    for (const auto& h : body["hashes"]) {
      if (!h.is_string()) continue;
      std::string project;
      // First step: find the project that owns a file with this sha1. A hash that no seeded file
      // has is left out of the answer and is not an error.
      for (const auto& v : seeded_)
        for (const auto& f : v["files"])
          if (f["hashes"].value("sha1", "") == h.get<std::string>()) project = v.value("project_id", "");
      if (project.empty()) continue;
      // Second step: take the first version in seed order that fits. The seed file therefore has
      // to list a project's newest version first. The answer may be the version the client already
      // has.
      for (const auto& v : seeded_)
        if (v.value("project_id", "") == project && shares(v, "game_versions", body.value("game_versions", nlohmann::json())) &&
            shares(v, "loaders", body.value("loaders", nlohmann::json()))) {
          out[h.get<std::string>()] = v;
          break;
        }
    }
    Reply reply = Reply::text(out.dump());
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
  });
}

// Builds a small runtime archive on first use and keeps it for each major version. The checksum
// and the download come from separate requests and must agree, so both use the kept bytes. The
// lock stays held while building, so two requests at once do not both write the file. The returned
// reference outlives the lock, which relies on entries not being removed.
const std::string& FakeWorld::runtime_archive(std::uint32_t major) {
  std::lock_guard lock(runtimes_mu_);
  auto found = runtimes_.find(major);
  if (found != runtimes_.end()) return found->second;
  const std::string version = fmt::format("{}.0.5", major);
  const std::string top = fmt::format("jdk-{}+11-jre", version);
  // The fake Java is packed as bin/java with mode 0755, so it can still be started after
  // unpacking. The version in the "release" file and in the folder name comes from the same
  // string: major 21 gives 21.0.5.
  const std::vector<test::TarEntry> entries = {
      test::TarEntry::dir(top + "/"),
      test::TarEntry::dir(top + "/bin/"),
      test::TarEntry::file(top + "/bin/java", test::read_file(fake_java_), 0755),
      test::TarEntry::dir(top + "/lib/"),
      test::TarEntry::file(top + "/lib/modules", "modules"),
      test::TarEntry::file(top + "/lib/jvm.cfg", "-server KNOWN\n"),
      test::TarEntry::file(top + "/release", "IMPLEMENTOR=\"Eclipse Adoptium\"\nJAVA_VERSION=\"" + version + "\"\n"),
  };
  const fs::path file = scratch_.path() / fmt::format("runtime-{}.tar.gz", major);
  test::write_tar_gz(file, entries);
  return runtimes_.emplace(major, test::read_file(file)).first->second;
}

void FakeWorld::serve_adoptium() {
  game_.route_prefix("GET", "/adoptium/v3/assets/latest/", [this](const RecordedRequest& r) {
    const auto parts = split_path(r.path.substr(std::string_view("/adoptium/v3/assets/latest/").size()));
    std::uint32_t major = 0;
    // stoul throws on text that is not a number or is too large. The empty catch then leaves major
    // at 0, which the range check turns into an empty list: "21/hotspot" gives 21, "x/hotspot"
    // gives 0.
    try {
      if (parts.size() == 2 && parts[1] == "hotspot") major = static_cast<std::uint32_t>(std::stoul(parts[0]));
    } catch (const std::exception&) {
    }
    if (major < 8 || major > 99) return json_reply(json::array());
    // Builds the archive already for this listing, because its checksum and size are part of the
    // answer.
    const std::string& archive = runtime_archive(major);
    const std::string name = fmt::format("OpenJDK{0}U-jre_x64_linux_hotspot_{0}.0.5_11.tar.gz", major);
    return json_reply(json::array(
        {{{"binary",
           {{"architecture", "x64"},
            {"image_type", "jre"},
            {"os", "linux"},
            {"package",
             {{"checksum", test::sha256_hex(archive)},
              {"link", game_.url(fmt::format("/adoptium/binary/{}/{}", major, name))},
              {"name", name},
              {"size", archive.size()}}}}},
          {"release_name", fmt::format("jdk-{}.0.5+11", major)}}}));
  });
  game_.route_prefix("GET", "/adoptium/binary/", [this](const RecordedRequest& r) {
    const auto parts = split_path(r.path.substr(std::string_view("/adoptium/binary/").size()));
    try {
      // The major version in the path picks the archive and the file name after it plays no part.
      // A part that is not a number falls through to the 404.
      if (parts.size() == 2) return Reply::text(runtime_archive(static_cast<std::uint32_t>(std::stoul(parts[0]))));
    } catch (const std::exception&) {
    }
    return Reply::text("not found", 404);
  });
}

// An empty path means there is no HTTP/2 front and so no certificate authority file to use.
fs::path FakeWorld::ca_file() const { return front_ ? front_->ca_file() : fs::path(); }

// Starts from the sign-in fixture's addresses and replaces the rest. Each one has to fit the paths
// used in the serve functions, down to the slash: the Maven address ends with one and the others
// built here do not.
http::Endpoints FakeWorld::endpoints() const {
  http::Endpoints e = sign_in_.endpoints();
  e.version_manifest = game_.url("/mc/game/version_manifest_v2.json");
  e.asset_store = game_.url("/assets");
  e.fabric_meta = game_.url("/fabric/v2");
  e.fabric_maven = game_.url("/maven/");
  e.adoptium = game_.url("/adoptium");
  e.modrinth = modrinth_.api();
  e.skin_textures = textures_.base_url();
  e.online = online_.base_url();
  // Four services without routes of their own in this world share one server.
  e.session_server = e.update_feed = e.spotify_embed = e.site = nothing_.base_url();
  return e;
}

std::shared_ptr<platform::Opener> FakeWorld::browser() const {
  // The opener gets a copy of the address and does not keep the world alive, so the world must
  // still exist when a sign-in is opened.
  return std::make_shared<HostBrowser>(sign_in_.server.base_url());
}

namespace {

// Sends whatever honours the proxy variables to a port on this machine, with only loopback
// addresses exempt, so a request to an outside host does not leave the machine. Existing values
// are overwritten. It runs before the fakes are built, and child processes inherit it.
void keep_traffic_local() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::setenv(name, "http://127.0.0.1:9", 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) ::setenv(name, "127.0.0.1,localhost", 1);
}

// Keeps a script the test has chosen. Otherwise it writes one that prints a line and then sleeps,
// so the started game does not end at once. The text is hex encoded because it holds spaces and a
// newline, while a script command is one line of words.
void use_default_game_script(const fs::path& scratch) {
  if (const char* own = std::getenv("FAKE_JAVA_SCRIPT"); own && *own) return;
  const auto script = scratch / "game-script";
  test::write_file(script, fmt::format("out {}\nsleep 600000\n", test::to_hex("[e2e] fake game started\n")));
  ::setenv("FAKE_JAVA_SCRIPT", script.c_str(), 1);
}

}  // namespace

// Returns null after printing the reason when construction throws, so the caller has to check. The
// script comes after the world because it is written into the world's scratch folder.
std::unique_ptr<FakeWorld> start_fake_world(const fs::path& fake_java, std::string_view host) {
  keep_traffic_local();
  try {
    auto world = std::make_unique<FakeWorld>(fake_java);
    use_default_game_script(world->scratch());
    return world;
  } catch (const std::exception& e) {
    // A string_view need not end with a null byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "%.*s: cannot start the fakes: %s\n", static_cast<int>(host.size()), host.data(), e.what());
    return nullptr;
  }
}

}  // namespace tw::e2e
