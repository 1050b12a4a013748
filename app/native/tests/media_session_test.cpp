/*
 * Runs the media commands, the in-game client's requests and the now-playing snapshot against fake
 * players on a session bus, and checks both the replies and what reached the players. A shared
 * fixture holds an app with the system session plugged in and a command table; a test adds
 * players, calls a command by name and compares the JSON text that comes back. Some tests build a
 * second app, to hold on to its session object or to give it a web client. The timing tests keep
 * players, pools or downloads busy and check that a reading still arrives. The page's own track is
 * state shared by the whole process, so tests that report one clear it again.
 */
#include "commands/media/system_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/services.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "image/codec.hpp"
#include "http/client.hpp"
#include "command_calls.hpp"
#include "link_client.hpp"
#include "commands/music/commands.hpp"
#include "commands/music/music.hpp"
#include "commands/media/system_session.hpp"
#include "platform/mpris.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/fake_mpris.hpp"
#include "support/fixtures.hpp"
#include "support/media_session_fixture.hpp"
#include "support/recording_sink.hpp"
#include "support/run_awaitable.hpp"

namespace tw::music {
namespace {

using namespace std::chrono_literals;
using test::data_url;
using test::jpeg_bytes;
using test::MediaSessionTest;
using test::png_size_of;
using test::track;

// The launcher's services with the system session plugged in, as the shell
// plugs it.
app::Services with_system_session() {
  app::Services services;
  services.media = std::make_shared<app::SystemMediaSession>();
  return services;
}

// Member order matters: the handle keeps the addresses of the sink and the runtime, and the app
// takes the directory's path, so those are built first and destroyed last.
struct MediaCommands : MediaSessionTest {
  test::TempDir dir;
  async::Runtime runtime{2, 1};
  test::RecordingSink sink;
  app::AppHandle handle{&sink, &runtime, {}};
  app::App state{dir.path(), files::Settings{}, {}, {}, with_system_session()};
  app::CommandTable table;

  MediaCommands() { app::register_music_commands(table); }
  // The in-game client's cover of what plays now.
  std::optional<std::string> in_game_cover() {
    return test::run_awaitable(runtime, app::now_playing_cover(app::CommandContext{state, handle}));
  }
  // Arguments and answer are both JSON text, so a reply that is a string comes back with its
  // quotes and has to be parsed before use.
  test::CommandAnswer call(std::string name, std::string args = "{}") {
    return test::call_command(table, state, handle, std::move(name), std::move(args));
  }
};

TEST_F(MediaCommands, MediaNowRepliesTheReadingOrNull) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto none = call("media_now");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, "null");
  auto p = player("vlc", track("Song", "Paused"));
  auto some = call("media_now");
  EXPECT_TRUE(some.ok);
  EXPECT_EQ(some.json,
            R"({"app":"VLC","title":"Song","artist":"Artist","album":"Album","playing":false,"position_ms":61500,)"
            R"("duration_ms":200000,"can_seek":true,"can_next":true,"can_previous":true})");
}

// The page reads the session again on its own unless the launcher watches it.
TEST_F(MediaCommands, MediaWatchingSaysWhetherTheLauncherWatchesTheSession) {
  TW_REQUIRE_SESSION_BUS(bus);
  EXPECT_EQ(call("media_watching").json, "false");
  // The test keeps its own pointer to the session it hands to the app, so that it can start a
  // watch on the very object the command asks.
  auto media = std::make_shared<app::SystemMediaSession>();
  app::Services services;
  services.media = media;
  app::App watched{dir.path(), files::Settings{}, {}, {}, std::move(services)};
  auto ask = [&] { return test::call_command(table, watched, handle, "media_watching", "{}").json; };
  EXPECT_EQ(ask(), "false");
  {
    // No bus to join: no watch.
    test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // With the address variable unset, a bus client falls back to a socket in the runtime
    // directory; pointing that at the test's own directory closes this second way in.
    test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_EQ(media->watch([] {}), nullptr);
  }
  EXPECT_EQ(ask(), "false");
  // The watch is held in a variable so that it is still alive when the command is asked again
  // below.
  auto watch = media->watch([] {});
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(ask(), "true");
}

// The session's calls wait on other programs: with the blocking pool's one
// thread held by file work, a reading still comes.
TEST_F(MediaCommands, MediaNowDoesNotWaitForTheBlockingPool) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto p = player("vlc", track("Song", "Playing"));
  std::promise<void> release;
  std::shared_future<void> busy = release.get_future().share();
  // The job takes the future by value, so it can go on waiting without relying on the test's
  // locals. It occupies the pool until the promise is set.
  asio::post(runtime.blocking(), [busy] { busy.wait(); });
  const auto some = test::call_command(table, state, handle, "media_now", "{}", std::chrono::seconds(5));
  // Set before the assertions, so the pool's thread is let go whether or not the answer was right.
  release.set_value();
  ASSERT_TRUE(some.ok) << some.json;
  EXPECT_NE(some.json.find(R"("title":"Song")"), std::string::npos) << some.json;
}

TEST_F(MediaCommands, APausedPagePlayerYieldsToTheSystemSession) {
  TW_REQUIRE_SESSION_BUS(bus);
  music::OwnPlayer own{{"Own", "Me", "", false, 1000, 2000}, files::PagePath("/music/a.flac")};
  // The snapshot takes no app argument: it finds this track through the process-wide cells. The
  // checks below don't stop the test on failure, so the clearing call at its end is still reached.
  music::player_cells().report(own, std::nullopt);
  EXPECT_EQ(app::now_playing_snapshot()["key"], "own|/music/a.flac");
  auto p = player("spotify", track("Song", "Playing"));
  auto snap = app::now_playing_snapshot();
  EXPECT_EQ(snap["source"], "Spotify");
  EXPECT_EQ(snap["key"], "pc|Song|Artist|Album");
  EXPECT_EQ(snap["volume"], false);
  // The exact count makes a field added to or dropped from the snapshot show up here.
  EXPECT_EQ(snap.size(), 13u);
  music::player_cells().report(std::nullopt, std::nullopt);
}

TEST_F(MediaCommands, MediaCoverAndTheInGameCover) {
  TW_REQUIRE_SESSION_BUS(bus);
  EXPECT_EQ(call("media_cover").json, "null");
  EXPECT_FALSE(in_game_cover());

  const std::string small = test::png_bytes(32, 32, test::Rgba{1, 2, 3, 255});
  auto s = track("Cover song", "Playing");
  s.art_url = data_url("image/png", small);
  auto p = player("vlc", s);
  auto reply = call("media_cover");
  EXPECT_TRUE(reply.ok);
  // The page gets the picture at its own 32 by 32, while the in-game cover made from the same
  // picture is enlarged.
  EXPECT_EQ(png_size_of(nlohmann::json::parse(reply.json).get<std::string>()), std::pair(32, 32));
  auto cover = in_game_cover();
  ASSERT_TRUE(cover);
  auto png = base64::decode(*cover);
  ASSERT_EQ(png.substr(0, 4), "\x89PNG");
  // Width and height from the PNG header: enlarged to 64 by 64.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8));
  p.reset();

  // The page's own paused track when nothing else plays: its folder picture.
  test::write_file(dir / "music" / "a.mp3", "not really audio");
  // Larger than 64 and not square, so this case covers shrinking to 64 by 64 where the one above
  // covered enlarging.
  test::write_file(dir / "music" / "cover.png", test::png_bytes(500, 300, test::Rgba{}));
  music::player_cells().report(music::OwnPlayer{{"A", "B", "", false, 0, 0}, files::PagePath(dir / "music" / "a.mp3")},
                               std::nullopt);
  cover = in_game_cover();
  // Cleared before the assertion, which would leave the test on failure and let this track leak
  // into later tests.
  music::player_cells().report(std::nullopt, std::nullopt);
  ASSERT_TRUE(cover);
  EXPECT_EQ(base64::decode(*cover).substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8));
}

TEST_F(MediaCommands, MediaControlReadsItsArgumentsBeforeAnyCall) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto p = player("vlc", track("Song", "Playing"));
  // In turn: a fractional position, a negative one, a missing action and an action that is not a
  // string.
  for (const char* args : {R"({"action":"seek","positionMs":12.5})", R"({"action":"seek","positionMs":-1})",
                           R"({"positionMs":1})", R"({"action":5})"}) {
    auto reply = call("media_control", args);
    EXPECT_FALSE(reply.ok) << args;
  }
  EXPECT_TRUE(p->calls().empty());
  auto ok = call("media_control", R"({"action":"seek","positionMs":1500})");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "null");
  auto none = call("media_control", R"({"action":"next","positionMs":null})");
  EXPECT_TRUE(none.ok);
  auto unknown = call("media_control", R"({"action":"Next"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, "\"Unknown action Next.\"");
  // Positions are given in milliseconds but MPRIS counts microseconds, so 1500 arrives as 1500000.
  // The list also shows that the unknown action reached no player: names are case-sensitive.
  EXPECT_EQ(p->calls(), (std::vector<std::string>{"SetPosition /org/example/track/1 1500000", "Next"}));
}

// Every media command shares the one reading in flight and waits for it
// holding no thread of the waiting pool: a job given to the pool while they
// wait on silent players runs before any of them answers, and each silent
// player is asked once.
TEST_F(MediaCommands, MediaCallsShareOneReadingAndLeaveTheWaitingPoolFree) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto silent = silent_players(20);
  auto heard_state = track("Shared reading", "Paused");
  heard_state.art_url = data_url("image/png", test::png_bytes(8, 8, test::Rgba{9, 9, 9, 255}));
  auto heard = player("vlc", heard_state);

  std::atomic<int> replies{0};
  auto ask = [&](std::string name, std::string args) {
    // The async policy gives each call its own thread at once; a deferred one would not start
    // until its result was asked for, and the calls would not overlap.
    return std::async(std::launch::async, [this, &replies, name, args] {
      auto answer = call(name, args);
      ++replies;
      return answer;
    });
  };
  auto now = ask("media_now", "{}");
  auto cover = ask("media_cover", "{}");
  auto control = ask("media_control", R"({"action":"next"})");
  auto more = ask("media_now", "{}");
  std::this_thread::sleep_for(300ms);  // all four are waiting on the silent players
  auto ran = std::make_shared<std::promise<int>>();
  // The count is taken when the job runs, not when the test looks at it. Zero therefore means the
  // pool had a free thread while all four calls were still waiting.
  asio::post(runtime.waiting(), [ran, &replies] { ran->set_value(replies.load()); });
  auto pool_job = ran->get_future();
  ASSERT_EQ(pool_job.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(pool_job.get(), 0);

  const auto shown = now.get();
  ASSERT_TRUE(shown.ok) << shown.json;
  EXPECT_NE(shown.json.find(R"("title":"Shared reading")"), std::string::npos) << shown.json;
  // Equal text is expected because both calls were served by the same reading.
  EXPECT_EQ(more.get().json, shown.json);
  const auto picture = cover.get();
  ASSERT_TRUE(picture.ok) << picture.json;
  EXPECT_EQ(png_size_of(nlohmann::json::parse(picture.json).get<std::string>()), std::pair(8, 8));
  const auto sent = control.get();
  EXPECT_TRUE(sent.ok) << sent.json;
  EXPECT_EQ(heard->calls(), (std::vector<std::string>{"Next"}));
  for (const auto& p : silent) EXPECT_EQ(p->property_reads(), 1);
}

// The in-game client's control and cover each read the session once: one
// silent player costs the reading's deadline once, not once for deciding
// where the request goes and again for acting on it.
TEST_F(MediaCommands, TheInGameControlAndCoverReadTheSessionOnce) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto stuck = hung_player();
  auto heard_state = track("Heard", "Paused");
  heard_state.art_url = data_url("image/png", test::png_bytes(8, 8, test::Rgba{9, 9, 9, 255}));
  auto heard = player("vlc", heard_state);
  app::Services services;
  services.media = std::make_shared<app::SystemMediaSession>();
  app::App linked{dir.path(), files::Settings{}, {}, {}, std::move(services)};

  auto start = std::chrono::steady_clock::now();
  // This goes through the link's request handler, not the command table, so it covers the in-game
  // client's route.
  const auto sent = test::handle_request(linked, handle, nlohmann::json{{"cmd", "music_control"}, {"action", "next"}});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(sent.ok) << sent.value.dump();
  EXPECT_EQ(heard->calls(), (std::vector<std::string>{"Next"}));
  EXPECT_EQ(stuck->property_reads(), 1);
  EXPECT_LT(took, kReadingLimit + 1500ms);

  start = std::chrono::steady_clock::now();
  const auto cover = test::handle_request(linked, handle, nlohmann::json{{"cmd", "music_cover"}});
  took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(cover.ok) << cover.value.dump();
  ASSERT_TRUE(cover.value["png"].is_string()) << cover.value.dump();
  EXPECT_EQ(png_size_of(cover.value["png"].get<std::string>()), std::pair(64, 64));
  // The counter runs on from the control request: one read for that and one for the cover.
  EXPECT_EQ(stuck->property_reads(), 2);
  EXPECT_LT(took, kReadingLimit + 1500ms);
}

// Covers fetched from the network hold no thread while they wait: with two
// slow covers on their way, the page's reading of the session still comes
// at once, and the covers arrive after.
TEST_F(MediaCommands, SlowCoversNeverHoldAReadingBehindThem) {
  TW_REQUIRE_SESSION_BUS(bus);
  test::FakeHttpsServer site;
  test::Reply picture = test::Reply::text(jpeg_bytes(8, 4));
  picture.headers = {{"Content-Type", "image/jpeg"}};
  site.route("GET", "/slow.jpg", picture);
  site.fault("GET", "/slow.jpg", test::Fault::delay(4000ms));
  auto state_of_player = track("Slow cover", "Playing");
  state_of_player.art_url = site.base_url() + "/slow.jpg";
  auto p = player("vlc", state_of_player);
  // The client is given the local server's certificate authority, without which the TLS connection
  // would be refused.
  auto web = std::make_shared<http::HttpClient>(http::http_client({.extra_ca_file = site.ca_file()}));
  app::App online{dir.path(), files::Settings{}, {}, web, with_system_session()};
  auto ask = [&](std::string name) {
    return std::async(std::launch::async, [this, &online, name] {
      return test::call_command(table, online, handle, name, "{}", std::chrono::seconds(20));
    });
  };
  auto first = ask("media_cover");
  auto second = ask("media_cover");
  // Both downloads must have reached the server before the clock starts, or the reading might not
  // overlap them.
  ASSERT_TRUE(site.wait_for_requests(2)) << "the covers were not both on their way";

  const auto start = std::chrono::steady_clock::now();
  const auto now = ask("media_now").get();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(now.ok) << now.json;
  EXPECT_NE(now.json.find(R"("title":"Slow cover")"), std::string::npos) << now.json;
  EXPECT_LT(took, 2000ms) << "the reading waited behind the covers";
  // A zero wait only polls. If the first cover had already arrived, the short time measured above
  // would prove nothing.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the covers were not slow after all";
  // Futures can't be copied, and a braced list copies its elements, so the loop goes over
  // pointers.
  for (auto* cover : {&first, &second}) {
    const auto got = cover->get();
    ASSERT_TRUE(got.ok) << got.json;
    // The site sent a JPEG, yet the page is handed a PNG of the same 8 by 4 size.
    EXPECT_EQ(png_size_of(nlohmann::json::parse(got.json).get<std::string>()), std::pair(8, 4));
  }
}

}  // namespace
}  // namespace tw::music
