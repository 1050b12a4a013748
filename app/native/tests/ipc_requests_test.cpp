// The in-game client's requests as the link hands them on: the general ones
// (theme, accounts view, presence, shares), accounts and sign-in against the
// sign-in fakes, skins and capes against the fake Minecraft services, and
// music over a fake media session.

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/services.hpp"
#include "commands/friends/shares.hpp"
#include "auth/redirect.hpp"
#include "auth/store.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "files/settings.hpp"
#include "http/client.hpp"
#include "ipc/link.hpp"
#include "ipc/requests.hpp"
#include "link_client.hpp"
#include "music/player.hpp"
#include "platform/opener.hpp"
#include "record/json_value.hpp"
#include "skins/changes.hpp"
#include "skins/library.hpp"
#include "support/env.hpp"
#include "support/errors.hpp"
#include "support/fake_sign_in.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"
#include "test_services.hpp"

namespace tw::ipc {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::Reply;

// The dashed spelling of the id that profile_body gives without dashes. Requests use both
// spellings to show that they reach the same account.
constexpr const char* kUuid = "0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5";
// The two refusals are kept apart on purpose: skin, cape and profile requests answer with the
// first, and a switch that finds no account answers with the second.
constexpr const char* kNotSignedIn = "This account is not signed in to the launcher.";
constexpr const char* kSwitchGone = "That account is no longer signed in to the launcher.";

// Keeps each state in the order it arrives, with the server as an optional, so a test can tell "no
// server" from an empty name. The mutex guards against calls that come from the runtime's threads.
class RecordingPresence final : public app::Presence {
 public:
  void set_presence_game_state(const std::string& where, const std::optional<std::string>& server) override {
    std::lock_guard lock(mu);
    states.emplace_back(where, server);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::optional<std::string>>> states;
};

// Says it is minimized at all times and counts restores. The counter is atomic because a request
// may reach the window from a thread other than the test's.
class FakeWindow final : public app::MainWindowControl {
 public:
  bool is_minimized() override { return true; }
  bool minimize() override { return true; }
  void restore() override { ++restores; }
  void set_webview_low_memory(bool) override {}
  std::atomic<int> restores{0};
};

// Another application's player as the system would report it.
class FakeMedia final : public app::MediaSession {
 public:
  // Hands out a copy made under the lock. It stays empty until a test fills `playing`, and that is
  // how a rig says that no other application plays.
  std::optional<music::MediaNow> reading() override {
    std::lock_guard lock(mu);
    return playing;
  }
  // The cover is copied inside its own block, so the mutex is already released when the coroutine
  // finishes and is never held across a coroutine step.
  asio::awaitable<std::optional<std::string>> cover_data_url(app::CommandContext) override {
    std::optional<std::string> out;
    {
      std::lock_guard lock(mu);
      out = cover;
    }
    co_return out;
  }
  // The call is recorded before the refusal is thrown, so a refused action still shows in
  // `controls`. The thrown text is what the request is expected to answer with.
  void control(const std::string& action, std::optional<std::uint64_t> position) override {
    std::lock_guard lock(mu);
    controls.emplace_back(action, position);
    if (refusal) throw Error(*refusal);
  }
  std::mutex mu;
  std::optional<music::MediaNow> playing;
  std::optional<std::string> cover;
  std::optional<std::string> refusal;
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> controls;
};

// Records the address it is asked to open and never comes back.
class SilentOpener final : public platform::Opener {
 public:
  // Returns normally, so the sign-in takes the browser as opened and goes on waiting for a
  // redirect. Only the time limit can then end it.
  void open_url(const std::string& url) override {
    std::lock_guard lock(mu);
    urls.push_back(url);
  }
  std::mutex mu;
  std::vector<std::string> urls;
};

// One launcher with its fakes, built anew for each test. Member order matters: members are
// destroyed in reverse, so the app goes before the handle, window, sink, runtime and servers it
// works with, and the temporary folder goes last.
struct RequestRig {
  test::TempDir dir{"tw-ipc"};
  // Set before the app is built and kept for the life of the rig, so the account files land under
  // the temporary folder. on_disk() looks in the same place.
  test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  test::FakeSignInServices fake;
  // A server of its own for skin pictures, so a test can count picture downloads apart from the
  // calls to the account services.
  test::FakeHttpsServer textures;
  async::Runtime runtime{2, 2};
  test::RecordingSink sink;
  FakeWindow window;
  // The handle keeps pointers to its neighbours and a lambda that holds `this`, so a rig has to
  // stay where it was built and must not be copied or moved.
  app::AppHandle handle{&sink, &runtime, [this] { return dir / "resources"; }, &window};
  std::shared_ptr<RecordingPresence> presence = std::make_shared<RecordingPresence>();
  std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
  std::unique_ptr<app::App> app;
  // The same bytes serve as the account's current texture and as the library skin, so an upload
  // can be compared with them exactly.
  std::string skin = test::png_bytes(64, 64, test::Rgba{9, 99, 199, 255});

  // Presence and media are replaced whatever the caller passes; the other services, such as an
  // opener, a sign-in wait or a share installer, are kept as given. An empty `data` means the
  // rig's own data folder.
  explicit RequestRig(app::Services services = {}, fs::path data = {}) {
    services.presence = presence;
    services.media = media;
    app = std::make_unique<app::App>(
        data.empty() ? dir / "data" : data, files::Settings{}, std::vector<client::ClientJar>{},
        std::make_shared<http::HttpClient>(http::http_client({.extra_ca_file = textures.ca_file()})),
        std::move(services));
    // The whole set is assigned first and the texture address after it; the other way round the
    // assignment would overwrite that address.
    app->endpoints = fake.endpoints();
    app->endpoints.skin_textures = textures.base_url();
    textures.route("GET", "/texture/current", Reply::text(skin));
    profile_with_skin("ACTIVE");
    // Each fake answer carries its own profile name: "before" for the profile as read, "after" for
    // a skin change and "cape" for a cape change. A test can tell from the name alone which reply
    // was passed on.
    for (const char* method : {"POST", "DELETE"})
      fake.server.route(method, "/minecraft/profile/skins", Reply::text(profile_body("after")));
    for (const char* method : {"PUT", "DELETE"})
      fake.server.route(method, "/minecraft/profile/capes/active", Reply::text(profile_body("cape")));
  }
  // The player's cells are reached through a free function and outlive the rig. Both are emptied
  // here, or a song or preferences reported in one test would still be there in the next.
  ~RequestRig() {
    music::player_cells().report(std::nullopt, std::nullopt);
  }

  // Goes to the request handler directly, with no pipe and no secret; the test of the failing
  // browser is the one that uses the real link.
  test::HandledRequest call(const json& request) { return test::handle_request(*app, handle, request); }
  // A refused request fails the test but does not stop it, and its value is still returned. The
  // request and the answer are printed, which matters where calls run in a loop.
  json ok(const json& request) {
    test::HandledRequest r = call(request);
    EXPECT_TRUE(r.ok) << request.dump() << ": " << r.value.dump();
    return r.value;
  }
  // A refusal is normally a plain text and is returned without quotes. Any other value is returned
  // as JSON text, so the comparison that follows fails and shows what came back.
  std::string error(const json& request) {
    test::HandledRequest r = call(request);
    EXPECT_FALSE(r.ok) << request.dump() << ": " << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }

  // `skins` is pasted in as raw JSON, so it has to be a complete array. The id has no dashes, and
  // each profile owns one active cape, c1.
  static std::string profile_body(const std::string& name, const std::string& skins = "[]") {
    return R"({"id":"0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5","name":")" + name + R"(","skins":)" + skins +
           R"(,"capes":[{"id":"c1","state":"ACTIVE","url":"https://t/c1"}]})";
  }
  void profile_with_skin(const std::string& state) {
    const std::string url = "http" + textures.url("/texture/current").substr(5);
    fake.profile(profile_body("before", R"([{"id":"s1","state":")" + state + R"(","url":")" + url +
                                            R"(","variant":"CLASSIC"}])"));
  }

  // Accounts with a token good for `left_ms` more.
  void accounts(const std::vector<std::string>& uuids, std::optional<std::string> active,
                std::int64_t left_ms = 86'400'000) {
    // Fills only the copy in memory. The disk stays empty until a request saves, so on_disk()
    // shows whether a request really wrote the accounts.
    auto s = std::make_shared<auth::Store>();
    const auto until = static_cast<std::uint64_t>(system_clock().unix_ms() + left_ms);
    // Names and tokens are derived from the id so replies can be predicted: "0af1c3d2-…" gives the
    // name "P-0af1" and the token "mc-0af1c3d2-…". All accounts of one call share the same end
    // time, a day away unless the test says otherwise.
    for (const auto& u : uuids) s->accounts.push_back({u, "P-" + u.substr(0, 4), std::nullopt, "refresh", "mc-" + u, until});
    s->active = std::move(active);
    app->account_store.set(s);
  }
  // Loads the files afresh rather than asking the app, so it proves what would survive a restart.
  auth::Store on_disk() const { return auth::load_accounts(app->data_root, dir / "config" / "tarnwick"); }

  std::vector<test::RecordedRequest> uploads() const { return fake.requests_to("/minecraft/profile/skins"); }
  // The noted skin change for kUuid, or nothing when no request has noted one. Look answers are
  // checked against the same notes.
  std::optional<skins::SkinChange> note() const { return skins::skin_change_of(app->skin_changes, kUuid); }
  // Adds the skin straight through the library, stored as slim, so no request runs and no event is
  // sent that would upset a test's count of events.
  std::string library_skin() {
    return skins::add_library_skin(app->data_root, skin, "Mine", "slim").id;
  }
  // Payloads are parsed in the order they were sent. An event without data has the payload null,
  // which is why some tests compare with a list holding one nullptr.
  std::vector<json> payloads(std::string_view event) const {
    std::vector<json> out;
    for (const auto& e : sink.named(event)) out.push_back(json::parse(e.payload));
    return out;
  }
};

// ---- dispatch and the general requests ----

TEST(IpcRequests, NamesMatchExactlyAndArgumentsOfTheWrongTypeAreMissing) {
  RequestRig rig;
  // A request that is no object, has no `cmd`, or has one that is not a text is treated as having
  // an empty name. Case and spaces are not forgiven: " look" is a different name from "look".
  const std::vector<std::pair<json, std::string>> unknown = {
      {nullptr, "Unknown request \"\"."},
      {42, "Unknown request \"\"."},
      {json{{"x", 1}}, "Unknown request \"\"."},
      {json{{"cmd", 5}}, "Unknown request \"\"."},
      {json{{"cmd", "Look"}}, "Unknown request \"Look\"."},
      {json{{"cmd", " look"}}, "Unknown request \" look\"."},
      {json{{"cmd", "set_theme "}}, "Unknown request \"set_theme \"."},
  };
  for (const auto& [request, text] : unknown) EXPECT_EQ(rig.error(request), text) << request.dump();
  // With an account present, the refusal below comes from the unusable uuid and not from an empty
  // store. The number 5 is handled as if no uuid had been given.
  rig.accounts({"0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5"}, std::nullopt);
  EXPECT_EQ(rig.error(json{{"cmd", "switch"}, {"uuid", 5}}), kSwitchGone);
}

TEST(IpcRequests, SetThemeSavesTellsThePageAndRefusesOtherNames) {
  RequestRig rig;
  for (const char* bad : {"Dark", "system", ""}) {
    EXPECT_EQ(rig.error(json{{"cmd", "set_theme"}, {"theme", bad}}), "Unknown theme.") << bad;
  }
  EXPECT_EQ(rig.error(json{{"cmd", "set_theme"}}), "Unknown theme.");
  // A refused theme must leave no trace: no settings file is created and the page hears nothing.
  // Only the accepted name further down does both.
  EXPECT_FALSE(fs::exists(rig.app->data_root / "settings.json"));
  EXPECT_TRUE(rig.payloads("theme-changed").empty());

  EXPECT_EQ(rig.ok(json{{"cmd", "set_theme"}, {"theme", "oled"}}), nullptr);
  EXPECT_EQ(files::load_settings(rig.app->data_root).theme, "oled");
  EXPECT_EQ(rig.payloads("theme-changed"), std::vector<json>{"oled"});
}

TEST(IpcRequests, ASetThemeThatCannotSaveGivesTheSavesOwnMessageAndKeepsTheTheme) {
  test::TempDir dir("tw-ipc");
  // A plain file stands where the data folder should be, so nothing can be saved inside it,
  // whatever rights the user running the test has.
  test::write_file(dir / "not-a-folder", "x");
  RequestRig rig({}, dir / "not-a-folder");
  files::Settings probe;
  std::string own;
  try {
    // The same save is tried directly first to learn its message, because the wording may depend
    // on the system. The request has to answer with exactly that text.
    files::save_settings(rig.app->data_root, probe);
  } catch (const Error& e) {
    own = e.message();
  }
  // Had the probe saved after all, `own` would be empty and the comparison below would prove
  // nothing, so the test stops here.
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(rig.error(json{{"cmd", "set_theme"}, {"theme", "light"}}), own);
  // The new theme holds in memory although the save failed; what the failure holds back is the
  // event to the page.
  EXPECT_EQ(rig.app->launcher_settings.copy().theme, "light");
  EXPECT_TRUE(rig.payloads("theme-changed").empty());
}

TEST(IpcRequests, OpenAccountsBringsTheWindowForwardAndTellsThePage) {
  RequestRig rig;
  EXPECT_EQ(rig.ok(json{{"cmd", "open_accounts"}}), json::object());
  EXPECT_EQ(rig.window.restores.load(), 1);
  EXPECT_EQ(rig.payloads("open-accounts"), std::vector<json>{nullptr});

  rig.handle.window = nullptr;  // no window: the page is still told
  EXPECT_EQ(rig.ok(json{{"cmd", "open_accounts"}}), json::object());
  EXPECT_EQ(rig.payloads("open-accounts").size(), 2u);
}

TEST(IpcRequests, PresenceHandsWhereAndServerOn) {
  RequestRig rig;
  const std::vector<json> requests = {
      {{"cmd", "presence"}},
      {{"cmd", "presence"}, {"where", "world"}},
      {{"cmd", "presence"}, {"where", "server"}, {"server", "mc.example.net"}},
      {{"cmd", "presence"}, {"where", "server"}, {"server", 25565}},
  };
  for (const auto& r : requests) EXPECT_EQ(rig.ok(r), nullptr) << r.dump();
  using State = std::pair<std::string, std::optional<std::string>>;
  // A missing `where` arrives as an empty text. A server that is not a text, such as 25565, is
  // dropped while its `where` is still handed on, so the last state is "server" with no name.
  EXPECT_EQ(rig.presence->states, (std::vector<State>{{"", std::nullopt},
                                                      {"world", std::nullopt},
                                                      {"server", "mc.example.net"},
                                                      {"server", std::nullopt}}));
}

TEST(IpcRequests, InstallShareGoesToTheSharesInstallerAndPassesItsAnswerOn) {
  {
    // The friends area's own installer: the game names no instance.
    app::Services own;
    // The real installer is used here to pin its two refusals: a pack without an instance to go
    // to, and a request with no share at all.
    own.install_share_payload = &app::install_game_share;
    RequestRig rig(std::move(own));
    EXPECT_EQ(rig.error(json{{"cmd", "install_share"}, {"share", {{"kind", "pack"}}}}),
              "Pick the instance to add the pack to.");
    EXPECT_EQ(rig.error(json{{"cmd", "install_share"}}), "This share cannot be installed.");
    EXPECT_TRUE(rig.sink.events().empty());  // no job
  }
  auto given = std::make_shared<std::vector<json>>();
  app::Services services;
  services.install_share_payload = [given](app::CommandContext, json share) -> asio::awaitable<std::string> {
    given->push_back(share);
    if (share.is_null()) throw Error("This share cannot be installed.");
    co_return "task-7";
  };
  RequestRig rig(std::move(services));
  EXPECT_EQ(rig.ok(json{{"cmd", "install_share"}, {"share", {{"kind", "pack"}}}}), json({{"task", "task-7"}}));
  EXPECT_EQ(rig.error(json{{"cmd", "install_share"}}), "This share cannot be installed.");
  EXPECT_EQ(*given, (std::vector<json>{{{"kind", "pack"}}, nullptr}));
}

// ---- accounts and sign-in ----

TEST(IpcRequests, AccountsListsInStoredOrderWithTheActiveOne) {
  RequestRig rig;
  // With nobody signed in the answer is still a success, with an empty list and not an error.
  EXPECT_EQ(rig.ok(json{{"cmd", "accounts"}}), json({{"accounts", json::array()}}));
  rig.accounts({"aaaa1111", "bbbb2222"}, "bbbb2222");
  EXPECT_EQ(rig.ok(json{{"cmd", "accounts"}}),
            json::parse(R"({"accounts":[{"active":false,"name":"P-aaaa","uuid":"aaaa1111"},)"
                        R"({"active":true,"name":"P-bbbb","uuid":"bbbb2222"}]})"));
}

TEST(IpcRequests, SwitchFindsTheAccountWhateverTheDashesAndCase) {
  RequestRig rig;
  rig.accounts({"00000000-0000-0000-0000-000000000001", kUuid}, "00000000-0000-0000-0000-000000000001");
  const json reply = rig.ok(json{{"cmd", "switch"}, {"uuid", "0AF1C3D2E4F5A6B7C8D9E0F1A2B3C4D5"}});
  // The reply gives the uuid as it is stored, with dashes and in lower case, and not as the
  // request spelled it. The token belongs to that stored account.
  EXPECT_EQ(reply, json({{"name", "P-0af1"}, {"token", std::string("mc-") + kUuid}, {"uuid", kUuid}}));
  EXPECT_EQ(rig.on_disk().active, kUuid);
  EXPECT_EQ(rig.payloads("accounts-changed"), std::vector<json>{nullptr});
  EXPECT_EQ(rig.fake.server.request_count(), 0u);  // a token with a day left is used as it is

  // A missing uuid, an empty one and a mere beginning of one all find nothing: "0af1c3d2" is the
  // first block of a stored id, but the whole id has to match.
  for (const json& r : {json{{"cmd", "switch"}}, json{{"cmd", "switch"}, {"uuid", ""}},
                        json{{"cmd", "switch"}, {"uuid", "0af1c3d2"}}})
    EXPECT_EQ(rig.error(r), kSwitchGone) << r.dump();
  // Still the one event of the successful switch; refused switches do not tell the page.
  EXPECT_EQ(rig.payloads("accounts-changed").size(), 1u);
}

TEST(IpcRequests, SwitchRenewsATokenAboutToEnd) {
  RequestRig rig;
  const std::string uuid = "0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5";  // as the services' profile names it
  rig.accounts({uuid}, std::nullopt, 240'000);                    // four minutes left
  const json reply = rig.ok(json{{"cmd", "switch"}, {"uuid", kUuid}});
  EXPECT_EQ(reply["token"], "mc-token");  // from the renewal
  // One grant shows that the renewal ran, and the line after it that the new token was written to
  // disk and not only handed to the game.
  EXPECT_EQ(rig.fake.token_grants.load(), 1);
  EXPECT_EQ(rig.on_disk().accounts.at(0).mc_token, "mc-token");

  RequestRig fresh;
  // Together the two rigs bracket the limit: a token with four minutes left is renewed, one with
  // ten minutes left is used without a single request to the services.
  fresh.accounts({kUuid}, std::nullopt, 600'000);  // ten minutes left
  EXPECT_EQ(fresh.ok(json{{"cmd", "switch"}, {"uuid", kUuid}})["token"], std::string("mc-") + kUuid);
  EXPECT_EQ(fresh.fake.server.request_count(), 0u);
}

TEST(IpcRequests, AddSignsInThroughTheBrowserWithoutAJob) {
  auto browser = std::make_shared<test::BrowserOpener>();
  RequestRig rig(test::with_opener(browser));
  rig.fake.defaults();
  // An account that is already there, and active, shows that signing in appends the new one as the
  // second entry and moves the active mark to it.
  rig.accounts({"other"}, "other");
  EXPECT_EQ(rig.ok(json{{"cmd", "add"}}), json({{"name", "Alex"}, {"uuid", "0af1c3d2e4"}}));
  const auth::Store stored = rig.on_disk();
  EXPECT_EQ(stored.active, "0af1c3d2e4");
  ASSERT_EQ(stored.accounts.size(), 2u);
  EXPECT_EQ(stored.accounts[1].name, "Alex");
  EXPECT_EQ(rig.payloads("accounts-changed"), std::vector<json>{nullptr});
  // The game waits for the reply itself, so neither progress nor completion of a job may reach the
  // page.
  EXPECT_TRUE(rig.sink.named("task-progress").empty());
  EXPECT_TRUE(rig.sink.named("task-done").empty());
  // The PKCE authorize request of the sign-in.
  ASSERT_EQ(browser->urls().size(), 1u);
  // redirect_query reads a request target, so everything after the first "?" of the opened address
  // is put behind "/?" before it is taken apart.
  auto query = auth::redirect_query("/?" + browser->urls()[0].substr(browser->urls()[0].find('?') + 1));
  EXPECT_EQ(query["code_challenge_method"], "S256");
  EXPECT_EQ(query["prompt"], "select_account");
  const auto grants = rig.fake.requests_to("/consumers/oauth2/v2.0/token");
  ASSERT_EQ(grants.size(), 1u);
  // The form is an ordered list of pairs, and the checks go by position: the grant type comes
  // first and the code verifier fifth. Adding a field in front of them shifts these positions.
  const auto form = test::form_pairs(grants[0].body);
  EXPECT_EQ(form.at(0), (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form.at(4).first, "code_verifier");
  EXPECT_EQ(form.at(4).second.size(), 64u);
}

// Nobody reads the stages of the game's sign-in: a browser that cannot be
// opened ends the request at once, over the real link, and nothing changes.
TEST(IpcRequests, AnAddWhoseBrowserCannotBeOpenedEndsAtOnce) {
  class FailingOpener final : public platform::Opener {
   public:
    void open_url(const std::string&) override { throw Error("no browser on this desktop"); }
  };
  app::Services services;
  services.opener = std::make_shared<FailingOpener>();
  services.sign_in_wait = 30s;  // bounds the wait of a request that did not end
  RequestRig rig(std::move(services));
  rig.accounts({"other"}, "other");
  // The runtime folder is redirected and created before the pipe is made, so the link uses the
  // rig's own folder and not the one of the desktop session.
  test::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", (rig.dir / "run").string()};
  fs::create_directories(rig.dir / "run");
  std::optional<app::ClientPipe> pipe = create_client_pipe(*rig.app, rig.handle);
  test::LinkClient client(pipe->name);
  ASSERT_TRUE(client.connected());
  // The secret goes first, before the first request. Each request is one line, so the text sent
  // after it has to end with a line break.
  client.send_secret(pipe->secret);
  client.send("{\"cmd\":\"add\"}\n");
  EXPECT_EQ(client.line(), R"({"error":"cannot open the browser: no browser on this desktop","ok":false})");
  EXPECT_TRUE(rig.payloads("accounts-changed").empty());
  EXPECT_EQ(rig.on_disk().accounts.size(), 0u);  // never saved
  EXPECT_EQ(rig.app->account_store.copy()->active, "other");
  // Ended by hand while the client is still connected. Left to the end of the scope, the client
  // would go first, because it was declared later.
  pipe.reset();
}

TEST(IpcRequests, AnAddNobodyFinishesTimesOutAndFreesItsPort) {
  app::Services services;
  // A short wait keeps the test quick. The message checked below is a fixed text and names five
  // minutes whatever wait is set.
  services.sign_in_wait = 300ms;
  auto browser = std::make_shared<SilentOpener>();
  services.opener = browser;
  RequestRig rig(std::move(services));
  EXPECT_EQ(rig.error(json{{"cmd", "add"}}), "Sign-in timed out after 5 minutes. Try again.");
  EXPECT_TRUE(rig.payloads("accounts-changed").empty());
  ASSERT_EQ(browser->urls.size(), 1u);
  // The port is what follows the last colon of the redirect address: one ending in ":49152" gives
  // 49152. stoi stops at the first character that is no digit, so a path after the port would do
  // no harm.
  std::string redirect = auth::redirect_query("/?" + browser->urls[0].substr(browser->urls[0].find('?') + 1))["redirect_uri"];
  const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The listener closes on its own strand, a moment after the reply.
  int bound = -1;
  for (int i = 0; i < 200 && bound != 0; ++i) {
    // Binding the same loopback port works only once the sign-in's listener has let go of it. Up
    // to 200 tries, 10 ms apart, allow it about two seconds.
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (bound != 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(bound, 0) << "port " << port << " still taken";
  ::close(fd);
}

// ---- skins and capes ----

TEST(IpcRequests, LookFollowsTheSkinChangesOfTheAccount) {
  RequestRig rig;
  rig.accounts({kUuid}, kUuid);
  EXPECT_EQ(rig.ok(json{{"cmd", "look"}, {"uuid", kUuid}}), json({{"cape", nullptr}, {"skin", nullptr}}));

  const std::string id = rig.library_skin();
  const fs::path image = skins::skin_file_path(rig.app->data_root, id);
  rig.ok(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"id", id}, {"variant", "slim"}});
  // The change was noted under the dashed id, and both spellings have to find it. The revision is
  // checked only for being above zero, so its exact counting may change.
  for (const char* form : {kUuid, "0AF1C3D2E4F5A6B7C8D9E0F1A2B3C4D5"}) {
    const json skin = rig.ok(json{{"cmd", "look"}, {"uuid", form}})["skin"];
    EXPECT_EQ(skin["file"], image.string()) << form;
    EXPECT_EQ(skin["variant"], "slim");
    EXPECT_EQ(skin["reset"], false);
    EXPECT_GT(skin["rev"].get<std::uint64_t>(), 0u);
  }
  // Changing only the variant keeps the file noted earlier: the look still names the library
  // picture, now as classic.
  rig.ok(json{{"cmd", "set_variant"}, {"uuid", kUuid}, {"variant", "classic"}});
  json skin = rig.ok(json{{"cmd", "look"}, {"uuid", kUuid}})["skin"];
  EXPECT_EQ(skin["file"], image.string());
  EXPECT_EQ(skin["variant"], "classic");
  // A reset in the launcher's skins view.
  skins::record_skin_change(rig.app->skin_changes, kUuid, std::nullopt, std::nullopt, true);
  // A reset is not the same as no change. Before any change the whole `skin` was null; after a
  // reset it is an object with empty fields and `reset` true.
  skin = rig.ok(json{{"cmd", "look"}, {"uuid", kUuid}})["skin"];
  EXPECT_EQ(skin["file"], nullptr);
  EXPECT_EQ(skin["variant"], nullptr);
  EXPECT_EQ(skin["reset"], true);
  // The two events belong to set_skin and set_variant. Look requests send none, and the reset was
  // recorded directly, past the request handler.
  EXPECT_EQ(rig.payloads("skins-changed").size(), 2u);
}

TEST(IpcRequests, SetSkinTakesTheLibrarySkinFirstAndOnlyExactlySlimIsSlim) {
  RequestRig rig;
  rig.accounts({kUuid}, std::nullopt);
  const std::string id = rig.library_skin();
  test::write_file(rig.dir / "other.png", test::png_bytes(64, 64, test::Rgba{1, 2, 3, 255}));
  // Both an id and a path are given, and the id wins. "Slim" with a capital counts as classic, and
  // so does a missing variant in the next request, even though the library stores this skin as
  // slim.
  const json profile = rig.ok(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"id", id},
                                   {"path", (rig.dir / "other.png").string()}, {"variant", "Slim"}});
  EXPECT_EQ(profile["name"], "after");
  EXPECT_EQ(profile["capes"][0], json::parse(R"({"alias":null,"id":"c1","state":"ACTIVE","url":"https://t/c1"})"));
  rig.ok(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"id", id}});
  const auto sent = rig.uploads();
  ASSERT_EQ(sent.size(), 2u);
  // Part 0 of the upload is the variant and part 1 the picture. The picture is compared inside
  // EXPECT_TRUE so that a failure does not print raw image bytes.
  for (const auto& s : sent) {
    EXPECT_EQ(s.header("Authorization"), std::string("Bearer mc-") + kUuid);
    EXPECT_EQ(s.parts.at(0).content, "classic");
    EXPECT_TRUE(s.parts.at(1).content == rig.skin);
  }
  EXPECT_EQ(skins::load_skin_library(rig.app->data_root).skins.size(), 1u);  // the path was never read
  // "abcdef" is an acceptable id with no file behind it, while "../x" is refused as an id, so it
  // never becomes part of a path.
  EXPECT_EQ(rig.error(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"id", "abcdef"}}), "That skin file is missing.");
  EXPECT_EQ(rig.error(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"id", "../x"}}), "bad skin id");
}

TEST(IpcRequests, SetSkinByPathAddsToTheLibraryBeforeItNeedsTheAccount) {
  RequestRig rig;
  // A picture the library refuses: nothing is sent and nothing noted.
  test::write_file(rig.dir / "big.png", test::png_bytes(128, 128, test::Rgba{}));
  EXPECT_EQ(rig.error(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"path", (rig.dir / "big.png").string()}}),
            "A skin must be 64 by 64 pixels (or the old 64 by 32); this image is 128 by 128.");
  EXPECT_EQ(rig.error(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"path", (rig.dir / "none.png").string()}}),
            "Cannot read that file.");
  // A folder exists but is no readable file, and it gets the same text as a missing one.
  EXPECT_EQ(rig.error(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"path", rig.dir.path().string()}}),
            "Cannot read that file.");
  // A sparse file of 3 GiB is refused by its size before anything is read.
  std::ofstream(rig.dir / "sparse.png").close();
  // 3 << 30 is 3,221,225,472 bytes. The file is only stretched to that length, so the test does
  // not have to write them.
  std::filesystem::resize_file(rig.dir / "sparse.png", 3ull << 30);
  EXPECT_EQ(rig.error(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"path", (rig.dir / "sparse.png").string()}}),
            "Cannot read that file.");
  EXPECT_EQ(rig.error(json{{"cmd", "add_cape"}, {"path", (rig.dir / "sparse.png").string()}}),
            "Cannot read that file.");

  // Nobody signed in: the skin stays in the library, named after its file.
  test::write_file(rig.dir / "Summer.png", rig.skin);
  // No account was set up in this rig, so the request fails only at the account step, after the
  // picture has been read and stored. The checks below depend on that order.
  EXPECT_EQ(rig.error(json{{"cmd", "set_skin"}, {"uuid", kUuid}, {"path", (rig.dir / "Summer.png").string()},
                           {"variant", "slim"}}),
            kNotSignedIn);
  const auto library = skins::load_skin_library(rig.app->data_root);
  ASSERT_EQ(library.skins.size(), 1u);
  EXPECT_EQ(library.skins[0].name, "Summer");
  EXPECT_EQ(library.skins[0].variant, "slim");
  EXPECT_TRUE(rig.uploads().empty());
  EXPECT_FALSE(rig.note());
  EXPECT_TRUE(rig.payloads("skins-changed").empty());
}

TEST(IpcRequests, SetVariantNeedsAnActiveSkin) {
  RequestRig rig;
  rig.accounts({kUuid}, std::nullopt);
  // The account owns a skin but does not wear it, which counts as wearing the default. The refusal
  // comes before the picture is fetched, as the texture server's count of zero shows.
  rig.profile_with_skin("INACTIVE");
  EXPECT_EQ(rig.error(json{{"cmd", "set_variant"}, {"uuid", kUuid}, {"variant", "slim"}}),
            "This account wears the default skin; choose a skin first.");
  EXPECT_EQ(rig.textures.request_count(), 0u);
  rig.profile_with_skin("ACTIVE");
  EXPECT_EQ(rig.ok(json{{"cmd", "set_variant"}, {"uuid", kUuid}, {"variant", "slim"}})["name"], "after");
  EXPECT_EQ(rig.uploads().at(0).parts.at(0).content, "slim");
  EXPECT_EQ(rig.note()->variant, "slim");
  // The picture came from the account's current texture and not from the library, so the note
  // holds the variant but no file.
  EXPECT_FALSE(rig.note()->file);
}

TEST(IpcRequests, OfficialCapesAndTheSignedInCheck) {
  RequestRig rig;
  EXPECT_EQ(rig.error(json{{"cmd", "set_official_cape"}, {"uuid", kUuid}, {"capeId", "c1"}}), kNotSignedIn);
  rig.accounts({kUuid}, std::nullopt);
  EXPECT_EQ(rig.ok(json{{"cmd", "set_official_cape"}, {"uuid", kUuid}, {"capeId", "c1"}})["name"], "cape");
  EXPECT_EQ(rig.ok(json{{"cmd", "set_official_cape"}, {"uuid", kUuid}})["name"], "cape");
  std::vector<std::string> methods;
  for (const auto& r : rig.fake.requests_to("/minecraft/profile/capes/active")) methods.push_back(r.method);
  EXPECT_EQ(methods, (std::vector<std::string>{"PUT", "DELETE"}));  // no id: the cape is hidden
  // One event for each of the two changes that went through. The refused request at the start sent
  // none, and capes leave no skin note.
  EXPECT_EQ(rig.payloads("skins-changed").size(), 2u);
  EXPECT_FALSE(rig.note());
}

TEST(IpcRequests, CosmeticsListsTheLibraryEvenWithoutAProfile) {
  RequestRig rig;
  const std::string id = rig.library_skin();
  json reply = rig.ok(json{{"cmd", "cosmetics"}, {"uuid", kUuid}});
  // A missing profile does not fail the request: its error is put inside `profile`, and the
  // library lists beside it stay usable.
  EXPECT_EQ(reply["profile"], json({{"error", kNotSignedIn}}));
  EXPECT_EQ(reply["activeCape"], nullptr);
  EXPECT_EQ(reply["capes"], json::array());
  EXPECT_EQ(reply["skins"], json::array({{{"file", skins::skin_file_path(rig.app->data_root, id).string()},
                                           {"id", id},
                                           {"name", "Mine"},
                                           {"variant", "slim"}}}));

  rig.accounts({kUuid}, std::nullopt);
  EXPECT_EQ(rig.ok(json{{"cmd", "cosmetics"}, {"uuid", kUuid}})["profile"]["name"], "before");
  rig.fake.profile("", 500);
  const std::string text = rig.ok(json{{"cmd", "cosmetics"}, {"uuid", kUuid}})["profile"]["error"];
  // rfind with start 0 tests for a beginning. Only the beginning is compared, as the text goes on
  // after the status.
  EXPECT_EQ(text.rfind("Mojang refused the change (500", 0), 0u) << text;
}

TEST(IpcRequests, LibraryCapesAreChosenAndAddedWithTheirFrameTime) {
  RequestRig rig;
  test::write_file(rig.dir / "cape.png", test::png_bytes(64, 64, test::Rgba{5, 5, 5, 255}));  // two frames
  // The frame time as the request gives it, of any JSON type, next to the milliseconds the library
  // has to store for it.
  struct Case {
    json frame_ms;
    std::uint32_t stored;
  };
  // Whole numbers up to 1000 are kept and larger ones cut to 1000, so 5000 becomes 1000. A
  // fraction, a negative number or a text falls back to 100, while 40.0 counts as whole and stays
  // 40.
  const std::vector<Case> cases = {
      {5000, 1000}, {500, 500}, {2.5, 100}, {-1, 100}, {"300", 100}, {40.0, 40},
  };
  for (const auto& c : cases) {
    json request{{"cmd", "add_cape"}, {"path", (rig.dir / "cape.png").string()}, {"name", "  "}};
    request["frameMs"] = c.frame_ms;
    const json reply = rig.ok(request);
    EXPECT_EQ(reply["frameMs"], c.stored) << c.frame_ms.dump();
    const std::string id = reply["id"];
    EXPECT_EQ(reply["file"], skins::cape_file_path(rig.app->data_root, id).string());
    const auto library = skins::load_skin_library(rig.app->data_root);
    // Adding a cape also puts it on. The blank name sent with each request is replaced by "Cape".
    EXPECT_EQ(library.active_cape, id);
    EXPECT_EQ(library.capes.at(0).name, "Cape");
  }
  EXPECT_EQ(rig.error(json{{"cmd", "add_cape"}, {"path", (rig.dir / "none.png").string()}}), "Cannot read that file.");

  // The first entry is expected to carry the 40 ms of the last case, which the set_cape and look
  // answers below rely on.
  const std::string id = skins::load_skin_library(rig.app->data_root).capes.at(0).id;
  // Without an id the request takes the cape off; the cape itself stays in the library and is
  // chosen again two lines on.
  EXPECT_EQ(rig.ok(json{{"cmd", "set_cape"}}), json::object());
  EXPECT_EQ(skins::load_skin_library(rig.app->data_root).active_cape, std::nullopt);
  EXPECT_EQ(rig.ok(json{{"cmd", "set_cape"}, {"id", id}}),
            json({{"file", skins::cape_file_path(rig.app->data_root, id).string()}, {"frameMs", 40}}));
  EXPECT_EQ(rig.ok(json{{"cmd", "look"}, {"uuid", kUuid}})["cape"]["frameMs"], 40);
  EXPECT_EQ(rig.error(json{{"cmd", "set_cape"}, {"id", "abc"}}), "That cape is no longer in the library.");
  // Six added capes and two set_cape requests that worked make eight events. The look and the
  // refused requests add none.
  EXPECT_EQ(rig.payloads("skins-changed").size(), cases.size() + 2);
}

// ---- music and media ----

TEST(IpcRequests, MusicControlGoesToTheOtherAppOrToThePagesPlayer) {
  enum class Plays { own, other, nothing };
  // An action ends in one of three ways: a control call to the other application's session, an
  // event to the page, or an error. At most one of `control`, `event` and `error` is filled, and a
  // field left empty is checked as "did not happen".
  struct Case {
    const char* name;
    Plays plays;
    json request;
    std::optional<std::pair<std::string, std::optional<std::uint64_t>>> control;  // asked of the session
    std::optional<json> event;                                                     // sent to the page
    std::string error;
  };
  const json none = nullptr;
  // Seek values are seconds and reach the session as milliseconds: 12.5 becomes 12,500, and -3 is
  // held at 0. A value of the wrong type is dropped, so toggle with "1" passes none. Setting
  // `volume` goes to the page even while another application plays, but volume_up is then refused.
  const std::vector<Case> cases = {
      {"unknown action", Plays::own, {{"action", "pause"}}, std::nullopt, std::nullopt, "Unknown music action \"pause\"."},
      {"no action", Plays::own, json::object(), std::nullopt, std::nullopt, "Unknown music action \"\"."},
      {"next, own player", Plays::own, {{"action", "next"}}, std::nullopt,
       json{{"action", "next"}, {"folder", none}, {"path", none}, {"value", none}}, ""},
      {"seek, other app", Plays::other, {{"action", "seek"}, {"value", 12.5}},
       std::pair<std::string, std::optional<std::uint64_t>>{"seek", 12'500}, std::nullopt, ""},
      {"seek back, other app", Plays::other, {{"action", "seek"}, {"value", -3}},
       std::pair<std::string, std::optional<std::uint64_t>>{"seek", 0}, std::nullopt, ""},
      {"toggle, other app", Plays::other, {{"action", "toggle"}, {"value", "1"}},
       std::pair<std::string, std::optional<std::uint64_t>>{"toggle", std::nullopt}, std::nullopt, ""},
      {"volume up, nothing", Plays::nothing, {{"action", "volume_up"}}, std::nullopt,
       json{{"action", "volume_up"}, {"folder", none}, {"path", none}, {"value", none}}, ""},
      {"volume up, other app", Plays::other, {{"action", "volume_up"}}, std::nullopt, std::nullopt,
       "Change the volume in the app that plays (Tarnwick only sets its own player's volume)."},
      {"volume, other app", Plays::other, {{"action", "volume"}, {"value", 0.4}}, std::nullopt,
       json{{"action", "volume"}, {"folder", none}, {"path", none}, {"value", 0.4}}, ""},
      {"play folder", Plays::nothing, {{"action", "play_folder"}, {"folder", "/music/a"}, {"path", 3}}, std::nullopt,
       json{{"action", "play_folder"}, {"folder", "/music/a"}, {"path", none}, {"value", none}}, ""},
  };
  for (const auto& c : cases) {
    // A new rig for each case starts the records at zero, and its destructor clears the own player
    // reported by the case before.
    RequestRig rig;
    if (c.plays == Plays::own)
      music::player_cells().report(music::OwnPlayer{{"A", "", "", true, 0, 1000}, files::PagePath("/m/a.mp3")},
                                   std::nullopt);
    if (c.plays == Plays::other) rig.media->playing = music::MediaNow{{.title = "Elsewhere"}};
    json request = c.request;
    // The command name is added here, so the table holds only what differs. Even the request with
    // no action at all has to reach music_control.
    request["cmd"] = "music_control";
    const test::HandledRequest r = rig.call(request);
    EXPECT_EQ(r.ok, c.error.empty()) << c.name << ": " << r.value.dump();
    EXPECT_EQ(r.value, c.error.empty() ? json(nullptr) : json(c.error)) << c.name;
    // The count has to stop the test when it is wrong, because the next step reads the first
    // element.
    ASSERT_EQ(rig.media->controls.size(), c.control ? 1u : 0u) << c.name;
    if (c.control) {
      EXPECT_EQ(rig.media->controls[0], *c.control) << c.name;
    }
    const auto events = rig.sink.named("music-control");
    ASSERT_EQ(events.size(), c.event ? 1u : 0u) << c.name;
    if (c.event) {
      EXPECT_EQ(json::parse(events[0].payload), *c.event) << c.name;
    }
  }
}

TEST(IpcRequests, MusicControlWritesTheValueAsAFloatAndPassesTheSessionsRefusal) {
  RequestRig rig;
  rig.ok(json{{"cmd", "music_control"}, {"action", "volume"}, {"value", 1}});
  const auto events = rig.sink.named("music-control");
  ASSERT_EQ(events.size(), 1u);
  // The raw text is compared here, since parsed JSON treats 1 and 1.0 as equal and would hide the
  // difference between them.
  EXPECT_EQ(events[0].payload, R"({"action":"volume","folder":null,"path":null,"value":1.0})");

  rig.media->playing = music::MediaNow{{.title = "Elsewhere"}};
  rig.media->refusal = "Nothing is playing.";
  EXPECT_EQ(rig.error(json{{"cmd", "music_control"}, {"action", "next"}}), "Nothing is playing.");
  // Without a media session service the system has no controls to offer.
  app::MediaSession plain;
  // The base class is called directly: its own control() throws this text, which is what a caller
  // gets when no session class overrides it.
  EXPECT_EQ(test::error_of([&] { plain.control("next", std::nullopt); }),
            "The system's media controls are not available.");
}

TEST(IpcRequests, NowPlayingAndTheCoverWithNothingPlaying) {
  RequestRig rig;
  EXPECT_EQ(rig.ok(json{{"cmd", "music_now"}}), nullptr);
  // The two answers differ in shape: without a song music_now is null as a whole, while
  // music_cover is an object whose `png` is null.
  EXPECT_EQ(rig.ok(json{{"cmd", "music_cover"}}), json({{"png", nullptr}}));
  rig.media->cover = "data:image/png;base64,AAAA";
  EXPECT_EQ(rig.ok(json{{"cmd", "music_cover"}}), json({{"png", "data:image/png;base64,AAAA"}}));
  // The fake session still has nothing playing, so the title in the answer can only come from the
  // launcher's own player.
  music::player_cells().report(music::OwnPlayer{{"A", "B", "C", true, 5, 1000}, files::PagePath("/m/a.mp3")},
                               std::nullopt);
  EXPECT_EQ(rig.ok(json{{"cmd", "music_now"}})["title"], "A");
}

// What the game reads of another application's session, byte for byte: the
// session's ten keys with `source`, `volume` and `key`, in byte order.
TEST(IpcRequests, NowPlayingOfAnotherApplicationIsWrittenAsBefore) {
  RequestRig rig;
  // A quote in the title checks the escaping, and the empty album checks that empty fields are
  // still written. Of the three abilities only can_next is false, so a mix-up with its neighbours
  // would show.
  rig.media->playing = music::MediaNow{{"Song \"1\"", "A", "", true, 5, 10}, "VLC", true, false, true};
  // `key` joins "pc", title, artist and album with bars, and the empty album leaves a bar at the
  // end. Position and duration are not part of it, so it stays the same while the song plays.
  EXPECT_EQ(record::to_text(rig.ok(json{{"cmd", "music_now"}})),
            R"({"album":"","app":"VLC","artist":"A","can_next":false,"can_previous":true,"can_seek":true,)"
            R"("duration_ms":10,"key":"pc|Song \"1\"|A|","playing":true,"position_ms":5,"source":"VLC",)"
            R"("title":"Song \"1\"","volume":false})");
}

TEST(IpcRequests, MusicFoldersKeepsTheFirst64AndReloadsThePage) {
  RequestRig rig;
  json folders = json::array();
  for (int i = 0; i < 70; ++i) {
    const fs::path f = rig.dir / "music" / ("f" + std::to_string(i));
    fs::create_directories(f);
    folders.push_back(f.string());
    if (i == 3) folders.push_back(7);  // not a text: skipped
  }
  const json reply = rig.ok(json{{"cmd", "music_folders"}, {"folders", folders}});
  const auto saved = files::load_settings(rig.app->data_root).music_folders;
  // The request held 71 elements, 70 folders and one number. The number is skipped without using
  // up a place, so the 64 kept are f0 to f63.
  ASSERT_EQ(saved.size(), 64u);
  EXPECT_EQ(saved.back(), folders[64].get<std::string>());  // element 64 is folder 63
  EXPECT_EQ(reply["folders"].size(), 64u);
  EXPECT_TRUE(reply.contains("tracks"));
  EXPECT_TRUE(reply.contains("prefs"));
  EXPECT_EQ(rig.payloads("music-control"), (std::vector<json>{json{{"action", "reload"}}}));

  // Leaving out `folders` is taken as an empty list, so the request clears what was saved before.
  rig.ok(json{{"cmd", "music_folders"}});
  EXPECT_TRUE(files::load_settings(rig.app->data_root).music_folders.empty());

  // The first argument is the song and the second the preferences. Only the preferences are
  // reported here, and music_library has to give them back.
  music::player_cells().report(std::nullopt, music::PlayerPrefs{0.5, true, "all"});
  EXPECT_EQ(rig.ok(json{{"cmd", "music_library"}}),
            json::parse(R"({"folders":[],"prefs":{"repeat":"all","shuffle":true,"volume":0.5},"tracks":[]})"));
}

// The in-game client's folders are read by the page's rule for paths: a
// relative folder would be taken against the launcher's working folder, so
// it refuses the request as the page's command refuses it, and nothing is
// kept; a full path is kept in its plain spelling.
TEST(IpcRequests, MusicFoldersTakeOnlyFullPathsAsThePageDoes) {
  RequestRig rig;
  // Moves the whole process into another folder and back again. `was` is set by its initializer,
  // before the constructor body changes the folder, so it holds the old one.
  struct WorkingFolder {
    fs::path was = fs::current_path();
    explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
    ~WorkingFolder() { fs::current_path(was); }
  };
  const fs::path work = rig.dir / "work";
  fs::create_directories(work / "music");
  const fs::path mine = rig.dir / "mine";
  fs::create_directories(mine);
  // Declared after the rig, so the old working folder is restored before the rig removes the
  // temporary one that contains `work`.
  const WorkingFolder in(work);
  // "music" really exists below the working folder, so the refusals are about the form of the path
  // and not a missing folder. A full path with ".." in it is refused too. The length 7 is needed
  // because the text would otherwise end at its zero character.
  const std::string refused[] = {"music", "./music", "../work/music", ".", "..", "",
                                 (work / "music" / ".." / "music").string(), std::string("/\0music", 7)};
  for (const std::string& folder : refused) {
    // An acceptable folder stands in front of each bad one. Nothing may be saved, which shows that
    // one bad path refuses the whole list and not just itself.
    const json request{{"cmd", "music_folders"}, {"folders", json::array({mine.string(), folder})}};
    EXPECT_EQ(rig.error(request), "invalid path") << json(folder).dump();
    EXPECT_TRUE(files::load_settings(rig.app->data_root).music_folders.empty()) << json(folder).dump();
  }
  EXPECT_TRUE(rig.payloads("music-control").empty());
  // The same folder written with a doubled slash in front and "/./" behind. It has to come back,
  // and be saved, in its plain form.
  const json reply = rig.ok(json{{"cmd", "music_folders"}, {"folders", {"/" + mine.string() + "/./"}}});
  EXPECT_EQ(files::load_settings(rig.app->data_root).music_folders, std::vector<std::string>{mine.string()});
  EXPECT_EQ(reply["folders"], json::array({mine.string()}));
}

TEST(IpcRequests, SpotifyOpenChecksTheLink) {
  auto browser = std::make_shared<SilentOpener>();
  RequestRig rig(test::with_opener(browser));
  EXPECT_EQ(rig.error(json{{"cmd", "spotify_open"}, {"kind", "song"}, {"id", "abc"}}), "Not a Spotify link.");
  // The rule of the links the page saves holds for the in-game client too:
  // no empty id, none shorter than 10 or longer than 40.
  for (std::size_t length : {0u, 1u, 9u, 41u, 60'000u})
    EXPECT_EQ(rig.error(json{{"cmd", "spotify_open"}, {"kind", "album"}, {"id", std::string(length, 'a')}}),
              "Not a Spotify link.")
        << length;
  {
    std::lock_guard lock(browser->mu);
    EXPECT_TRUE(browser->urls.empty());
  }
  // 10 and 40 are the shortest and longest lengths still accepted, right next to the 9 and 41
  // refused above.
  EXPECT_EQ(rig.ok(json{{"cmd", "spotify_open"}, {"kind", "album"}, {"id", std::string(10, 'b')}}), nullptr);
  EXPECT_EQ(rig.ok(json{{"cmd", "spotify_open"}, {"kind", "album"}, {"id", std::string(40, 'a')}}), nullptr);
  std::lock_guard lock(browser->mu);
  ASSERT_EQ(browser->urls.size(), 2u);
  // Drops the address of the 10-letter id, so index 0 below is the one with 40 letters.
  browser->urls.erase(browser->urls.begin());
  // Either form of link will do, one that ends in "album/" and the id or one that ends in "album:"
  // and the id, so the test does not depend on which one is opened.
  EXPECT_TRUE(browser->urls[0].ends_with("album/" + std::string(40, 'a')) ||
              browser->urls[0].ends_with("album:" + std::string(40, 'a')))
      << browser->urls[0];
}

}  // namespace
}  // namespace tw::ipc
