/*
 * Drives the launcher's music, Spotify and system media commands through a command table as the
 * page would, and checks both the JSON answers and the effects behind them. Commands go in as a
 * name and JSON text. What they cause is seen in the fake online server's requests, the recording
 * opener's links, the settings file or a fake media session. Two fixtures split the work: one
 * starts the app at once and points it at the fake server, the other leaves starting to each test
 * so that it can choose the services. The reported player lives outside the fixtures, so the test
 * that sets it also clears it.
 */
#include "commands/music/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <future>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/services.hpp"
#include "auth/store.hpp"
#include "base/clock.hpp"
#include "command_calls.hpp"
#include "http/client.hpp"
#include "music/player.hpp"
#include "platform/opener.hpp"
#include "platform/scheme_handler.hpp"
#include "commands/settings/commands.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/recording_opener.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// start() has to come first, since the lines after it reach into the running app. The online
// endpoint is then pointed at the local fake server, so the Spotify look-ups can be answered and
// counted here.
struct MusicCommands : test::CommandState {
  test::FakeHttpServer online;

  MusicCommands() {
    start({.web = test::web_client()});
    app->endpoints.online = online.base_url();
    register_music_commands(table);
  }
};

using test::RecordingOpener;

// The page's player may come as an array of the seven values; one too many
// is a length error like every fixed-length array of a command.
TEST_F(MusicCommands, APlayerArrayOfTooManyElementsIsRefused) {
  // Eight values are sent, and the error names the length found, the argument and the command. A
  // null for prefs is accepted, as the next test's successful report shows, so only the player can
  // be at fault.
  EXPECT_EQ(error_of(call("music_report", R"({"player":["/p","t","a","b",true,5,6,7],"prefs":null})")),
            "invalid args `player` for command `music_report`: invalid length 8, expected fewer elements in array");
  // The same rule for the other argument: four values are one or more too many for prefs, while
  // the null player raises no complaint.
  EXPECT_EQ(error_of(call("music_report", R"({"player":null,"prefs":[0.5,false,"off",1]})")),
            "invalid args `prefs` for command `music_report`: invalid length 4, expected fewer elements in array");
}

// The player's track goes on to the in-game client: its path is read as
// every path from the page, so a NUL (which would cut it short there) or a
// relative path never replaces what was reported.
TEST_F(MusicCommands, AReportedTrackPathIsAFullPlainPath) {
  // The path is untidy on purpose. The doubled slash and the "." step must be folded away, so
  // "/music//a/./Song.flac" is kept as "/music/a/Song.flac".
  const std::string good = R"({"path":"/music//a/./Song.flac","title":"Song","artist":"A","album":"B",)"
                           R"("playing":false,"position_ms":5,"duration_ms":9})";
  ASSERT_TRUE(call("music_report", R"({"player":)" + good + R"(,"prefs":null})").ok);
  const nlohmann::json reported = music::now_playing_snapshot(music::player_cells(), {});
  EXPECT_EQ(reported["path"], "/music/a/Song.flac");
  // The key is built from the tidied path, not from the text the page sent, so two spellings of
  // one file give one key.
  EXPECT_EQ(reported["key"], "own|/music/a/Song.flac");
  for (const char* path : {R"("/music/a.flac\u0000/x")", R"("/music/a\n.flac")", R"("Song.flac")",
                           R"("../Song.flac")", R"("/music/../etc/Song.flac")", R"("")"}) {
    const std::string player = R"({"path":)" + std::string(path) +
                               R"(,"title":"X","artist":"","album":"","playing":true,"position_ms":0,"duration_ms":1})";
    EXPECT_EQ(error_of(call("music_report", R"({"player":)" + player + R"(,"prefs":null})")), "invalid path") << path;
  }
  // The whole snapshot is compared, not just the path: a refused report must not leave its title
  // "X" or its playing state behind either.
  EXPECT_EQ(music::now_playing_snapshot(music::player_cells(), {}), reported);
  // The cells are reached through a free function and not through the fixture, so the track would
  // stay visible to a later test in the same process unless it is cleared here.
  music::player_cells().report(std::nullopt, std::nullopt);
}

// The pool's one thread is busy, so a settings save waits for it; the
// synchronous Spotify commands wait neither for that save nor for the pool,
// and the file ends up holding both changes.
TEST_F(MusicCommands, SpotifyRemoveAnswersAtOnceWhileASaveWaitsForThePool) {
  using namespace std::chrono_literals;
  // The fixture registers the music commands alone, and set_settings belongs to another group.
  register_settings_commands(table);
  // Two links are seeded so that the removal has one to take and one to keep. The second shows
  // that the list is edited, not emptied.
  app->launcher_settings.with([](files::Settings& s) {
    s.spotify_links = {{"track", "aaaaaaaaaa", "A", std::nullopt}, {"album", "bbbbbbbbbb", "B", std::nullopt}};
  });
  std::promise<void> release;
  std::shared_future<void> busy = release.get_future().share();
  // The task blocks the pool's thread until the promise is fulfilled. It captures its own copy of
  // the shared future, so it does not refer to this test's local variable.
  asio::post(runtime.blocking(), [busy] { busy.wait(); });
  // The save cannot answer while the pool is blocked, so it is called from a thread of its own.
  // Called from here, it would keep the test from ever reaching the release.
  auto saving = std::async(std::launch::async, [&] {
    return call("set_settings", R"({"settings":{"offline_name":"Steve"}})");
  });
  // No turn left on the settings writer means that the save holds it and is stuck behind the pool,
  // which is the state this test needs. The wait is at most 500 rounds of 2 ms, about one second.
  for (int i = 0; i < 500 && app->settings_writer.available() > 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(app->settings_writer.available(), 0u) << "the save never took its turn";

  const auto asked = std::chrono::steady_clock::now();
  const auto removed =
      test::call_command(table, *app, handle, "spotify_remove", R"({"kind":"track","id":"aaaaaaaaaa"})", 2s);
  const auto links = test::call_command(table, *app, handle, "spotify_links", "{}", 2s);
  // One limit covers both commands together. The pool is still blocked at this point, so an answer
  // within 200 ms cannot have waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);
  ASSERT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(removed.json, R"([{"kind":"album","id":"bbbbbbbbbb","title":"B","image":null}])");
  // The listing must already show the removal, although the older save has not finished.
  EXPECT_EQ(links.json, removed.json);

  // The release must come before get(): the save needs the pool's thread, and waiting for it first
  // would never end.
  release.set_value();
  const auto saved = saving.get();
  EXPECT_TRUE(saved.ok) << saved.json;
  std::string file;
  // The file may catch up after the save has answered, so it is read again until the removed id is
  // gone, for about 2.5 seconds at most (500 rounds of 5 ms).
  for (int i = 0; i < 500; ++i) {
    file = test::read_file(dir / "settings.json");
    if (file.find("aaaaaaaaaa") == std::string::npos) break;
    std::this_thread::sleep_for(5ms);
  }
  // Both changes must be in one file. The save began before the removal and ended after it, so
  // writing back the links it started with would bring the removed one back.
  EXPECT_NE(file.find(R"("offline_name": "Steve")"), std::string::npos) << file;
  EXPECT_EQ(file.find("aaaaaaaaaa"), std::string::npos) << file;
  EXPECT_NE(file.find("bbbbbbbbbb"), std::string::npos) << file;
  EXPECT_EQ(app->launcher_settings.copy().offline_name, "Steve");
  EXPECT_EQ(app->launcher_settings.copy().spotify_links.size(), 1u);
}

// The same album is opened twice, once with a handler registered for the scheme and once without,
// and the opened links are compared in order.
TEST_F(MusicCommands, SpotifyOpenUsesTheAppOnlyWithAHandler) {
  auto opener = std::make_shared<RecordingOpener>();
  start({.services = test::with_opener(opener)});
  std::vector<std::string> asked;
  bool registered = true;
  // The query captures local variables by reference, so flipping `registered` changes its next
  // answer. For the same reason it must be taken out again before the test returns.
  platform::set_scheme_handler_query([&](const std::string& scheme) {
    asked.push_back(scheme);
    return registered;
  });
  const std::string args = R"({"kind":"album","id":"abc123defG"})";
  EXPECT_TRUE(call("spotify_open", args).ok);
  registered = false;
  EXPECT_TRUE(call("spotify_open", args).ok);
  auto refused = call("spotify_open", R"({"kind":"podcast","id":"abc123defG"})");
  auto empty = call("spotify_open", R"({"kind":"album","id":""})");
  // The query is removed before the checks, so nothing can call into this test's variables once
  // they are gone.
  platform::set_scheme_handler_query({});

  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(empty.json, "\"Not a Spotify link.\"");
  // With a handler the link takes the app's form, "spotify:album:abc123defG"; without one it is
  // the web address of the same album. The refused kind and the empty id add no entry.
  EXPECT_EQ(opener->urls(),
            (std::vector<std::string>{"spotify:album:abc123defG", "https://open.spotify.com/album/abc123defG"}));
  // Two questions for four calls: the two bad requests were turned away before the handler was
  // looked up.
  EXPECT_EQ(asked, (std::vector<std::string>{"spotify", "spotify"}));
}

// The query is trimmed first and then encoded: "  lo fi " becomes "lo fi" and then "lo+fi". In
// "a&b=c" the "&" and "=" turn into %26 and %3D, since otherwise they would end the value of q and
// begin another parameter.
TEST_F(MusicCommands, SpotifySearchSendsTheQueryFormEncoded) {
  sign_in_with_token();
  online.route("GET", "/v1/spotify/search", test::Reply::text(R"({"items":[]})"));
  struct Case {
    std::string query;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"  lo fi ", "/v1/spotify/search?q=lo+fi"},
      {"a&b=c", "/v1/spotify/search?q=a%26b%3Dc"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the count of one and the first request below belong to this
    // query alone.
    online.clear_requests();
    auto answer = call("spotify_search", nlohmann::json{{"query", c.query}}.dump());
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(nlohmann::json::parse(answer.json), nlohmann::json::parse(R"({"items":[]})"));
    ASSERT_EQ(online.request_count(), 1u) << c.query;
    const auto seen = online.requests()[0];
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.header("Authorization"), "Bearer online-token");
  }
}

// The look-up asks the online service only for an id of letters and digits.
TEST_F(MusicCommands, SpotifyItemAsksOnlyForAnIdOfLettersAndDigits) {
  sign_in_with_token();
  online.route("GET", "/v1/spotify/item", test::Reply::text(R"({"id":"4uLU6hMCjMI75M1A2tKUQC","name":"A","image":null})"));
  const auto found = call("spotify_item", R"({"kind":"album","id":"4uLU6hMCjMI75M1A2tKUQC"})");
  ASSERT_TRUE(found.ok) << found.json;
  ASSERT_EQ(online.request_count(), 1u);
  EXPECT_EQ(online.requests()[0].target, "/v1/spotify/item?kind=album&id=4uLU6hMCjMI75M1A2tKUQC");
  online.clear_requests();
  // The first id would add a second kind parameter to the address, the second request has a kind
  // the look-up does not take, and the third has no id. One message covers them all.
  for (const char* args : {R"({"kind":"album","id":"abc&kind=track"})", R"({"kind":"track","id":"4uLU6hMCjMI75M1A2tKUQC"})",
                           R"({"kind":"artist","id":""})"}) {
    EXPECT_EQ(call("spotify_item", args).json, R"("That is not a Spotify album, artist or playlist.")") << args;
  }
  // The list was cleared after the good look-up, so zero means that the refusals happened before a
  // request was sent.
  EXPECT_EQ(online.request_count(), 0u);
}

// Another application's player as a given session reports it.
class FakeMedia final : public MediaSession {
 public:
  // The lock is held until the coroutine returns. That works because there is no co_await in the
  // body, so the coroutine cannot be suspended while holding it.
  asio::awaitable<std::optional<music::MediaNow>> page_now(CommandContext) override {
    std::lock_guard lock(mu);
    asked.push_back("now");
    co_return playing;
  }
  asio::awaitable<std::optional<std::string>> page_cover(CommandContext) override {
    std::lock_guard lock(mu);
    asked.push_back("cover");
    co_return cover;
  }
  asio::awaitable<void> page_control(CommandContext, std::string action,
                                     std::optional<std::uint64_t> position_ms) override {
    std::lock_guard lock(mu);
    // The call is noted before the refusal is thrown, so a refused action still shows up in
    // `asked`. A position is added after a space, as in "seek 61500"; without one the action
    // stands alone.
    asked.push_back(action + (position_ms ? " " + std::to_string(*position_ms) : ""));
    if (refusal) throw Error(*refusal);
    co_return;
  }
  bool watching() const override { return true; }

  std::mutex mu;
  std::optional<music::MediaNow> playing;
  std::optional<std::string> cover;
  std::optional<std::string> refusal;
  std::vector<std::string> asked;
};

// The commands are registered but the app is not started: each test calls start() itself, with or
// without a media session.
struct GivenMediaSession : test::CommandState {
  GivenMediaSession() { register_music_commands(table); }
};

// The page's media commands go to the session the launcher was given, and
// nowhere else.
TEST_F(GivenMediaSession, TheMediaCommandsAskIt) {
  // The test keeps its own shared pointer, because the services are moved into the app and the
  // session must still be changed and read afterwards.
  auto media = std::make_shared<FakeMedia>();
  // The three last flags are can_seek, can_next and can_previous, in that order. The middle one
  // differs, so a swap with a neighbour would show in the answer.
  media->playing = music::MediaNow{{"Song", "Artist", "Album", true, 1500, 200000}, "VLC", true, false, true};
  media->cover = "data:image/png;base64,iVBORw0KGgo=";
  Services services;
  services.media = media;
  start({.services = std::move(services)});

  const auto now = call("media_now");
  ASSERT_TRUE(now.ok) << now.json;
  // Compared as text and not as parsed JSON, so the order of the keys is fixed as well.
  EXPECT_EQ(now.json, R"({"app":"VLC","title":"Song","artist":"Artist","album":"Album","playing":true,)"
                      R"("position_ms":1500,"duration_ms":200000,"can_seek":true,"can_next":false,)"
                      R"("can_previous":true})");
  EXPECT_EQ(call("media_cover").json, R"("data:image/png;base64,iVBORw0KGgo=")");
  EXPECT_EQ(call("media_watching").json, "true");
  const auto seek = call("media_control", R"({"action":"seek","positionMs":61500})");
  EXPECT_TRUE(seek.ok) << seek.json;
  EXPECT_EQ(seek.json, "null");
  // Set only now, so the seek above succeeds and the next control throws. The session's own words
  // must reach the page unchanged.
  media->refusal = "This player cannot skip.";
  EXPECT_EQ(error_of(call("media_control", R"({"action":"next","positionMs":null})")), "This player cannot skip.");
  // media_watching leaves no entry, since watching() does not record. The null position gives a
  // plain "next", not "next 0".
  EXPECT_EQ(media->asked, (std::vector<std::string>{"now", "cover", "seek 61500", "next"}));
}

// A launcher given no session sees nothing play, and its controls are refused.
TEST_F(GivenMediaSession, NoneGivenNothingPlays) {
  start();
  const auto now = call("media_now");
  EXPECT_TRUE(now.ok);
  EXPECT_EQ(now.json, "null");
  const auto cover = call("media_cover");
  EXPECT_TRUE(cover.ok);
  EXPECT_EQ(cover.json, "null");
  EXPECT_EQ(call("media_watching").json, "false");
  // No positionMs is sent here, and the answer is still about the missing controls, so leaving
  // that key out is not an argument error.
  EXPECT_EQ(error_of(call("media_control", R"({"action":"toggle"})")),
            "The system's media controls are not available.");
}

}  // namespace
}  // namespace tw::app
