/*
 * Drives the set_settings and accept_terms commands against a launcher whose data folder is
 * temporary and whose side effects are recorded in hooks. A call's outcome is looked for in
 * several places: the answer, the settings held in memory, settings.json on disk and the hook
 * counters. Accepted calls must leave memory and disk equal, and refused or failed ones must
 * change none of them. Tests about waiting dispatch the command themselves and keep a future for
 * the reply, because the harness's call returns only with the answer.
 */
#include <gtest/gtest.h>

#include <functional>

#include "command_harness.hpp"
#include "files/settings.hpp"
#include "record/json_value.hpp"

namespace fs = std::filesystem;
using tw::files::Settings;
using tw::files::SpotifyLink;
using tw::test::CommandHarness;

namespace {

// Wraps a record, which may be partial, under the one argument key set_settings takes.
std::string settings_arg(const nlohmann::json& settings) { return nlohmann::json{{"settings", settings}}.dump(); }

// The starting record for tests that need stored values. Its two lists are what set_settings
// carries over whatever the page sends.
Settings stored_with_lists() {
  Settings s;
  s.theme = "dark";
  s.music_folders = {"/music/a"};
  s.spotify_links = {SpotifyLink{"track", "abc", "Song", std::nullopt}};
  return s;
}

// Counts pieces, not bytes: 70 of a two-byte letter make 140 bytes but 70 characters. Zero or a
// negative count gives an empty string.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

TEST(SetSettings, CorrectsAndChecksEachField) {
  using Check = std::function<void(const Settings&)>;
  // A refused case leaves `check` empty. That is fine only because the loop moves on before
  // calling it, since calling an empty std::function throws.
  struct Case {
    const char* label;
    nlohmann::json settings;
    const char* error;  // nullptr: accepted
    Check check;
  };
  const char* bad_name = "Use 3 to 16 letters, digits or underscores.";
  const char* bad_repo = "The update server must be an https:// address.";
  // Blanks go from inside a name too, and a long one is cut to 16 letters instead of refused. The
  // length is judged after the accents are dropped: four letters with two accented leave "la",
  // which is too short. Memory is clamped to 1024..32768. That accented literal is split before
  // its last "a" because a hex escape would otherwise take the letter as another digit.
  const Case cases[] = {
      {"name without blanks", {{"offline_name", " St eve\t"}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.offline_name, "Steve"); }},
      {"name of 20 letters", {{"offline_name", "abcdefghijklmnopqrst"}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.offline_name, "abcdefghijklmnop"); }},
      {"name keeps ASCII of accents", {{"offline_name", "J\xC3\xA9r\xC3\xB4me_1"}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.offline_name, "Jrme_1"); }},
      {"accents leave too few", {{"offline_name", "\xC3\xA9l\xC3\xA9" "a"}}, bad_name, {}},
      {"two characters", {{"offline_name", "ab"}}, bad_name, {}},
      {"name checked before the address", {{"offline_name", "a"}, {"update_repo", "ftp://x"}}, bad_name, {}},
      {"memory 512", {{"default_memory_mb", 512}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.default_memory_mb, 1024u); }},
      {"memory 65536", {{"default_memory_mb", 65536}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.default_memory_mb, 32768u); }},
      {"memory 1024", {{"default_memory_mb", 1024}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.default_memory_mb, 1024u); }},
      {"memory 32768", {{"default_memory_mb", 32768}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.default_memory_mb, 32768u); }},
      {"theme oled", {{"theme", "oled"}}, nullptr, [](const Settings& s) { EXPECT_EQ(s.theme, "oled"); }},
      {"theme in capitals", {{"theme", "Dark"}}, nullptr, [](const Settings& s) { EXPECT_EQ(s.theme, "system"); }},
      {"address trimmed", {{"update_repo", " \xE3\x80\x80https://u.example/feed/// "}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.update_repo, "https://u.example/feed"); }},
      {"only slashes and blanks", {{"update_repo", "  ///  "}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.update_repo, ""); }},
      {"exactly https://", {{"update_repo", "https://"}}, bad_repo, {}},
      {"scheme in capitals", {{"update_repo", "HTTPS://u.example"}}, bad_repo, {}},
      {"plain web scheme", {{"update_repo", "http://u.example"}}, bad_repo, {}},
      {"channel beta", {{"update_channel", "beta"}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.update_channel, "beta"); }},
      {"channel in capitals", {{"update_channel", "Beta"}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.update_channel, "stable"); }},
      {"terms cut to 64 characters", {{"accepted_terms", repeat("\xC3\xA9", 70)}}, nullptr,
       [](const Settings& s) { EXPECT_EQ(s.accepted_terms, repeat("\xC3\xA9", 64)); }},
      {"missing keys take defaults, not stored values", {{"offline_name", "Steve"}, {"check_updates", false}},
       nullptr,
       [](const Settings& s) {
         // Built from the defaults plus the stored lists and compared whole, so any other field
         // kept from the old record fails the case.
         Settings want;
         want.offline_name = "Steve";
         want.check_updates = false;
         want.music_folders = {"/music/a"};
         want.spotify_links = {SpotifyLink{"track", "abc", "Song", std::nullopt}};
         EXPECT_EQ(s, want);
       }},
      {"lists from the page are dropped",
       {{"offline_name", "Steve"},
        {"music_folders", {"/other"}},
        {"spotify_links", {{{"kind", "album"}, {"id", "x"}, {"title", "T"}}}}},
       nullptr,
       [](const Settings& s) {
         EXPECT_EQ(s.music_folders, std::vector<std::string>{"/music/a"});
         // Stops this check before the index below could read an empty list.
         ASSERT_EQ(s.spotify_links.size(), 1u);
         EXPECT_EQ(s.spotify_links[0].id, "abc");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new harness per case, so no file or hook count carries over from the case before.
    CommandHarness h(stored_with_lists());
    auto r = h.call("set_settings", settings_arg(c.settings));
    if (c.error) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.json, nlohmann::json(c.error).dump());
      EXPECT_EQ(h.app->launcher_settings.copy(), stored_with_lists());
      // The starting record was only given in memory, so a file here could only come from the
      // refused call.
      EXPECT_FALSE(fs::exists(h.dir / "settings.json"));
      EXPECT_TRUE(h.hooks->switches.empty());
      continue;
    }
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, "null");
    const Settings stored = h.app->launcher_settings.copy();
    c.check(stored);
    // What is in memory is what was saved.
    EXPECT_EQ(tw::files::load_settings(h.dir.path()), stored);
    // The command itself answers null, so get_settings is how the page learns the corrected
    // values.
    EXPECT_EQ(h.call("get_settings").json, tw::record::write_json(stored));
  }
}

// The page's links are dropped in the end, yet they must still parse: one without a title refuses
// the whole call.
TEST(SetSettings, MalformedSpotifyLinkIsAnArgumentError) {
  CommandHarness h(stored_with_lists());
  auto r = h.call("set_settings",
                  settings_arg({{"offline_name", "Steve"}, {"spotify_links", {{{"kind", "track"}, {"id", "x"}}}}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, nlohmann::json("invalid args `settings` for command `set_settings`: missing field `title`").dump());
  EXPECT_FALSE(fs::exists(h.dir / "settings.json"));
}

TEST(SetSettings, PresenceAndWarmGameFollowTheNewRecord) {
  CommandHarness h;
  ASSERT_TRUE(h.call("set_settings", settings_arg({{"discord_status", false}, {"instant_play", true}})).ok);
  ASSERT_TRUE(h.call("set_settings", settings_arg({{"discord_show_server", false}, {"instant_play", true}})).ok);
  // Each pair is status, then show-server. A key left out counts as true, so the first call gives
  // {false, true} and the second {true, false}.
  EXPECT_EQ(h.hooks->switches, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
  EXPECT_EQ(h.hooks->pushes, 2);
  EXPECT_EQ(h.hooks->warm_delays, (std::vector<std::uint64_t>{500, 500}));
  EXPECT_EQ(h.hooks->stops, 0);

  // An empty record turns instant play off by default: one stop, and no third warm-up.
  ASSERT_TRUE(h.call("set_settings", settings_arg(nlohmann::json::object())).ok);
  EXPECT_EQ(h.hooks->stops, 1);
  EXPECT_EQ(h.hooks->warm_delays.size(), 2u);
}

TEST(SetSettings, SwitchingInstantPlayOffWaitsForTheLaunchGate) {
  CommandHarness h;
  // Stands in for a launch in progress by holding the gate until the reset below.
  auto launch = h.app->launch_gate.try_acquire();
  ASSERT_TRUE(launch);
  auto replied = std::make_shared<std::promise<bool>>();
  ASSERT_TRUE(tw::app::dispatch_command(h.table, *h.app, h.handle,
                                        {"set_settings", settings_arg(nlohmann::json::object()),
                                         [replied](bool ok, std::string) { replied->set_value(ok); }}));
  auto fut = replied->get_future();
  EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(h.hooks->stops, 0);
  launch.reset();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(fut.get());
  EXPECT_EQ(h.hooks->stops, 1);
}

TEST(SetSettings, FailedSaveChangesNothing) {
  CommandHarness h;
  // Copied now because the harness's App is released further down.
  Settings before = h.app->launcher_settings.copy();
  // The data root is a regular file, so neither the folder nor the file can be made.
  tw::test::TempDir other;
  tw::test::write_file(other / "data", "not a folder");
  // Shares the harness's hooks, so side effects of this App would show in the same counters.
  tw::app::App app(other / "data", before, {}, nullptr, tw::test::services_of(h.hooks));
  h.app.reset();
  auto replied = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  ASSERT_TRUE(tw::app::dispatch_command(
      h.table, app, h.handle,
      {"set_settings", settings_arg({{"discord_status", false}, {"offline_name", "Steve"}}),
       [replied](bool ok, std::string json) { replied->set_value({ok, std::move(json)}); }}));
  auto fut = replied->get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [ok, json] = fut.get();
  EXPECT_FALSE(ok);
  EXPECT_NE(json.find("Not a directory"), std::string::npos) << json;
  // Neither memory nor the hooks may run ahead of a save that failed.
  EXPECT_EQ(app.launcher_settings.copy(), before);
  EXPECT_TRUE(h.hooks->switches.empty());
  EXPECT_EQ(h.hooks->pushes, 0);
  EXPECT_EQ(h.hooks->stops, 0);
  EXPECT_TRUE(h.hooks->warm_delays.empty());
}

TEST(AcceptTerms, StoresTheFirst64CharactersAsSent) {
  CommandHarness h(stored_with_lists());
  const std::string version = " " + repeat("\xE2\x82\xAC", 99);  // 100 characters, the blank kept
  ASSERT_TRUE(h.call("accept_terms", nlohmann::json{{"version", version}}.dump()).ok);
  Settings want = stored_with_lists();
  // The limit counts characters: the blank and 63 three-byte signs are 190 bytes. A cut at 64
  // bytes would keep only 21 signs.
  want.accepted_terms = " " + repeat("\xE2\x82\xAC", 63);
  EXPECT_EQ(h.app->launcher_settings.copy(), want);
  EXPECT_EQ(tw::files::load_settings(h.dir.path()), want);

  // An empty version is a valid value and clears the stored one, while a missing key is refused.
  ASSERT_TRUE(h.call("accept_terms", R"({"version":""})").ok);
  EXPECT_EQ(h.app->launcher_settings.copy().accepted_terms, "");
  EXPECT_TRUE(h.hooks->switches.empty());
  EXPECT_EQ(h.hooks->stops, 0);

  auto missing = h.call("accept_terms", "{}");
  EXPECT_EQ(missing.json,
            nlohmann::json("invalid args `version` for command `accept_terms`: command accept_terms missing required key version")
                .dump());
}

TEST(AcceptTerms, SavesOnTheBlockingPool) {
  CommandHarness h;
  // Hold the pool's one thread: the save must wait for it, while the
  // runtime's own workers stay free to answer other commands.
  std::promise<void> gate;
  // The promise is declared after the harness, so a test that ends early destroys it first, which
  // makes this future ready and frees the pool thread.
  auto opened = gate.get_future().share();
  asio::post(h.runtime.blocking(), [opened] { opened.wait(); });

  auto replied = std::make_shared<std::promise<tw::test::Reply>>();
  ASSERT_TRUE(tw::app::dispatch_command(h.table, *h.app, h.handle,
                                        {"accept_terms", R"({"version":"2026-10-25"})",
                                         [replied](bool ok, std::string json) { replied->set_value({ok, json}); }}));
  auto reply = replied->get_future();
  EXPECT_TRUE(h.call("get_settings").ok);
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(h.dir / "settings.json"));
  // Memory must not show the new terms before they are on disk.
  EXPECT_EQ(h.app->launcher_settings.copy().accepted_terms, "");

  gate.set_value();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(reply.get().ok);
  EXPECT_EQ(tw::files::load_settings(h.dir.path()).accepted_terms, "2026-10-25");
  EXPECT_EQ(h.app->launcher_settings.copy().accepted_terms, "2026-10-25");
}
