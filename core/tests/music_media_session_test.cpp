#include "music/media_session.hpp"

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

#include "base/base64.hpp"
#include "base/text.hpp"
#include "image/codec.hpp"
#include "http/client.hpp"
#include "platform/mpris.hpp"
#include "record/record.hpp"
#include "support/env.hpp"
#include "support/fake_http.hpp"
#include "support/fake_mpris.hpp"
#include "support/fixtures.hpp"
#include "support/media_session_fixture.hpp"
#include "support/run_awaitable.hpp"

namespace tw::music {
namespace {

using namespace std::chrono_literals;
using test::data_url;
using test::MediaSessionTest;
using test::png_size_of;
using test::track;

TEST(MediaNames, DisplayNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chrome", "Chrome"},
      {"vlc.exe", "VLC"},
      {"operator.exe", "Opera"},
      {"Vendor.App_123!Player.exe", "Player"},
      {"MusicTool.EXE", "MusicTool.EXE"},
      {"chrome.spotify", "Spotify"},
      {"firefox.instance_1_42", "Firefox"},
      {"Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic", "Media Player"},
      {"mpv", "mpv"},
      {"", ""},
  };
  for (const auto& [id, shown] : cases) EXPECT_EQ(app_display_name(id), shown) << id;
}

TEST(MediaNames, OwnSession) {
  EXPECT_TRUE(is_own_media_session("Tarnwick-Launcher.instance42", "tarnwick-launcher"));
  EXPECT_TRUE(is_own_media_session("webkit.TARNWICK", ""));
  EXPECT_TRUE(is_own_media_session("myprog.instance1", "myprog"));
  EXPECT_FALSE(is_own_media_session("vlc", "myprog"));
  EXPECT_FALSE(is_own_media_session("", "myprog"));
  EXPECT_FALSE(is_own_media_session("vlc", ""));
}

TEST(MediaNames, SerializedInOrder) {
  const std::optional<music::MediaNow> now = music::MediaNow{{"Song \"1\"", "A", "", true, 5, 10}, "VLC", true, false, true};
  EXPECT_EQ(record::write_json(now),
            R"({"app":"VLC","title":"Song \"1\"","artist":"A","album":"","playing":true,"position_ms":5,)"
            R"("duration_ms":10,"can_seek":true,"can_next":false,"can_previous":true})");
  EXPECT_EQ(record::write_json(std::optional<music::MediaNow>()), "null");
}

TEST_F(MediaSessionTest, ThePlayingPlayerIsShownOverAPausedOne) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto a = player("aaa", track("Paused song", "Paused"));
  auto b = player("vlc", track("Playing song", "Playing"));
  auto now = session.now();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->title, "Playing song");
  EXPECT_EQ(now->app, "VLC");
  EXPECT_TRUE(now->playing);
  EXPECT_EQ(session.last_app_id(), "vlc");
}

TEST_F(MediaSessionTest, PausedPlayersShowTheOneThatPlayedLastElseTheFirst) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto a = player("aaa", track("First", "Paused"));
  auto b = player("bbb", track("Second", "Paused"));
  ASSERT_TRUE(session.now());
  EXPECT_EQ(session.now()->title, "First");
  b->change([](test::FakePlayerState& s) { s.status = "Playing"; });
  EXPECT_EQ(session.now()->title, "Second");
  b->change([](test::FakePlayerState& s) { s.status = "Paused"; });
  EXPECT_EQ(session.now()->title, "Second");
  b.reset();
  EXPECT_EQ(session.now()->title, "First");
}

TEST_F(MediaSessionTest, TheLaunchersOwnPlayerAndTheProxyAreNeverShown) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto own = player("tarnwick-launcher.instance7", track("Own", "Playing"));
  auto proxy = player("playerctld", track("Proxy", "Playing"));
  EXPECT_FALSE(session.now());
  auto other = player("spotify", track("Other", "Paused"));
  auto now = session.now();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->title, "Other");
  EXPECT_EQ(now->app, "Spotify");
  EXPECT_FALSE(now->playing);
}

TEST_F(MediaSessionTest, AReadingTurnsTheTimelineIntoMilliseconds) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto p = player("vlc", track("Song", "Paused"));
  auto now = session.now();
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, (music::MediaNow{{"Song", "Artist", "Album", false, 61'500, 200'000}, "VLC", true, true, true}));

  p->change([](test::FakePlayerState& s) { s.position_us = 300'000'000; });
  EXPECT_EQ(session.now()->position_ms, 200'000u);

  p->change([](test::FakePlayerState& s) {
    s.length_us = 0;
    s.position_us = 300'000'000;
  });
  now = session.now();
  EXPECT_EQ(now->position_ms, 300'000u);
  EXPECT_EQ(now->duration_ms, 0u);
  EXPECT_FALSE(now->can_seek);

  p->change([](test::FakePlayerState& s) {
    s.length_us.reset();
    s.position_us = -5;
    s.artists.reset();
    s.album.reset();
    s.can_control = false;
  });
  EXPECT_EQ(session.now(), (music::MediaNow{{"Song", "", "", false, 0, 0}, "VLC", false, false, false}));
}

// A second mpv takes the bus name "mpv.instance{pid}"; every player names
// itself in `Identity`, which is what people know it by.
TEST_F(MediaSessionTest, ThePlayersIdentityNamesItElseItsBusName) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto state = track("Song", "Playing");
  state.identity = "mpv Media Player";
  auto mpv = player("mpv.instance14486", state);
  auto now = session.now();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->app, "mpv Media Player");
  EXPECT_EQ(session.last_app_id(), "mpv.instance14486");

  mpv->change([](test::FakePlayerState& s) { s.identity = "VLC media player"; });
  EXPECT_EQ(session.now()->app, "VLC");
  mpv->change([](test::FakePlayerState& s) { s.identity = ""; });
  EXPECT_EQ(session.now()->app, "mpv.instance14486");
  mpv->change([](test::FakePlayerState& s) { s.identity.reset(); });
  EXPECT_EQ(session.now()->app, "mpv.instance14486");
}

TEST_F(MediaSessionTest, AnEmptyTitleIsNothingAndKeepsTheRememberedPlayer) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto a = player("vlc", track("Song", "Playing"));
  ASSERT_TRUE(session.now());
  a.reset();
  auto b = player("firefox", track("", "Playing"));
  EXPECT_FALSE(session.now());
  EXPECT_EQ(session.last_app_id(), "vlc");
}

TEST_F(MediaSessionTest, AHungPlayerIsGivenUpOnAndOnlyOneReadingIsInFlight) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto stuck = hung_player();
  const auto start = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async, [&] { return session.now(); });
  std::this_thread::sleep_for(300ms);
  auto second = std::async(std::launch::async, [&] { return session.now(); });
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_EQ(stuck->property_reads(), 1);
}

// The page asks again after "media-changed": a reading that began before
// the change (here held in flight by a player that never answers) is not its
// answer; the next one is.
TEST_F(MediaSessionTest, ACallerAfterAChangeGetsAReadingBegunAfterIt) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto vlc = player("vlc", track("Old", "Playing"));
  auto stuck = hung_player();
  auto first = std::async(std::launch::async, [&] { return session.now(); });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while ((vlc->property_reads() < 1 || stuck->property_reads() < 1) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(vlc->property_reads(), 1);
  vlc->change([](test::FakePlayerState& s) { s.title = "New"; });
  session.changed();
  auto second = std::async(std::launch::async, [&] { return session.now(); });
  const auto before = first.get();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->title, "Old");
  const auto after = second.get();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->title, "New");
  EXPECT_EQ(stuck->property_reads(), 2);
}

TEST(MediaSessionNoBus, ReadsNothing) {
  test::TempDir dir;
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "none").string());
  MediaSession session{"x"};
  EXPECT_FALSE(session.now());
  EXPECT_FALSE(session.last_app_id());
}

// A bus that lets the launcher in after 2.5 s and never answers its Hello:
// the reading still ends by its one deadline, joining the bus included.
TEST(MediaSessionSlowBus, JoiningTheBusIsPartOfTheReadingsDeadline) {
  test::TempDir dir;
  test::SlowAuthBus bus(dir.path().string(), 2500ms);
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  MediaSession session{"x"};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.now());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(bus.begun(), 1) << "the reading never got as far as the Hello";
  EXPECT_LT(took, kReadingLimit + 500ms);
}

// The cover of what a fresh reading shows, as the media commands ask for it.
std::optional<std::string> thumbnail(MediaSession& session, std::shared_ptr<const http::HttpClient> web = nullptr) {
  static asio::thread_pool files{1};
  return test::run_awaitable(session.thumbnail_in(session.reading(), std::move(web), files));
}

struct MediaCover : MediaSessionTest {
  test::TempDir dir;

  std::unique_ptr<test::FakeMprisPlayer> with_art(const std::string& url) {
    auto s = track("Song", "Playing");
    s.art_url = url;
    return player("vlc", s);
  }
};

using test::gif_bytes;
using test::jpeg_bytes;
using test::webp_bytes;

TEST_F(MediaCover, OnlyPicturesReachThePageAndAlwaysWrittenAnew) {
  TW_REQUIRE_SESSION_BUS(bus);
  test::write_file(dir / "my cover.jpg", jpeg_bytes(40, 20));
  test::write_file(dir / "big.png", test::png_bytes(1024, 512, test::Rgba{1, 2, 3, 255}));
  test::write_file(dir / "anim.gif", gif_bytes());
  test::write_file(dir / "c.webp", webp_bytes(30, 30));
  // What a hostile player names: key files and records, plain or behind a
  // picture's name or signature.
  test::write_file(dir / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n");
  std::filesystem::create_symlink(dir / "id_rsa", dir / "cover.png");
  test::write_file(dir / "fake.png", std::string("\x89PNG\r\n\x1a\n", 8) + "shadow:$6$secret");
  test::write_file(dir / "fake.jpg", std::string("\xff\xd8\xff\xe0", 4) + std::string(100, 'j'));
  // A real picture padded to the limit is read; one byte more is not.
  const std::string small = test::png_bytes(2, 2, test::Rgba{});
  test::write_file(dir / "exact.png", small + std::string(8'388'608 - small.size(), '\0'));
  test::write_file(dir / "over.png", small + std::string(8'388'609 - small.size(), '\0'));
  test::write_file(dir / "empty.png", "");
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  auto p = with_art("file://" + (dir / "my%20cover.jpg").string());
  EXPECT_EQ(png_size_of(thumbnail(session)), std::pair(40, 20));

  const std::vector<std::pair<std::string, std::optional<std::pair<int, int>>>> cases = {
      {"big.png", std::pair(256, 128)}, {"anim.gif", std::pair(2, 1)}, {"c.webp", std::pair(30, 30)},
      {"exact.png", std::pair(2, 2)},   {"id_rsa", std::nullopt},      {"cover.png", std::nullopt},
      {"fake.png", std::nullopt},       {"fake.jpg", std::nullopt},    {"over.png", std::nullopt},
      {"empty.png", std::nullopt},      {"fifo.png", std::nullopt},    {"nothing.png", std::nullopt},
  };
  for (const auto& [file, size] : cases) {
    p->change([&](test::FakePlayerState& s) {
      s.title = file;
      s.art_url = "file://" + (dir / file).string();
    });
    const auto url = thumbnail(session);
    EXPECT_EQ(png_size_of(url), size) << file;
    if (!size) {
      EXPECT_FALSE(url) << file;
    }
  }
}

TEST_F(MediaCover, TheSameItemIsAnsweredFromTheLastPicture) {
  TW_REQUIRE_SESSION_BUS(bus);
  const std::string png = test::png_bytes(2, 2, test::Rgba{});
  test::write_file(dir / "a.png", png);
  auto p = with_art("file://" + (dir / "a.png").string());
  auto first = thumbnail(session);
  ASSERT_TRUE(first);
  std::filesystem::remove(dir / "a.png");
  EXPECT_EQ(thumbnail(session), first);
  p->change([](test::FakePlayerState& s) { s.album = "Other album"; });
  EXPECT_FALSE(thumbnail(session));
}

TEST_F(MediaCover, DataAndHttpsPicturesAreDecodedWhateverTypeTheyGive) {
  TW_REQUIRE_SESSION_BUS(bus);
  const std::string jpeg = jpeg_bytes(8, 4);
  auto p = with_art(data_url("image/jpeg", jpeg));
  EXPECT_EQ(png_size_of(thumbnail(session)), std::pair(8, 4));
  int n = 0;
  for (const std::string given : {"Image/PNG", "application/octet-stream", "", "image/webp"}) {
    p->change([&](test::FakePlayerState& s) {
      s.title = "t" + std::to_string(++n);
      s.art_url = data_url(given, jpeg);
    });
    EXPECT_EQ(png_size_of(thumbnail(session)), std::pair(8, 4)) << given;
  }
  for (const std::string& bad : {std::string("data:image/png;base64,@@@"), data_url("image/png", "XY")}) {
    p->change([&](test::FakePlayerState& s) {
      s.title = "bad " + bad;
      s.art_url = bad;
    });
    EXPECT_FALSE(thumbnail(session)) << bad;
  }

  test::FakeHttpsServer site;
  test::Reply reply = test::Reply::text(jpeg);
  reply.headers = {{"Content-Type", "image/jpeg"}};
  site.route("GET", "/art.jpg", reply);
  test::Reply text = test::Reply::text("JPEGBYTES");
  text.headers = {{"Content-Type", "image/jpeg"}};
  site.route("GET", "/text.jpg", text);
  auto web = std::make_shared<http::HttpClient>(http::http_client({.extra_ca_file = site.ca_file()}));
  p->change([&](test::FakePlayerState& s) {
    s.title = "web";
    s.art_url = site.base_url() + "/art.jpg";
  });
  EXPECT_FALSE(thumbnail(session));
  EXPECT_EQ(png_size_of(thumbnail(session, web)), std::pair(8, 4));
  for (const std::string path : {"/none.jpg", "/text.jpg"}) {
    p->change([&](test::FakePlayerState& s) {
      s.title = "web " + path;
      s.art_url = site.base_url() + path;
    });
    EXPECT_FALSE(thumbnail(session, web)) << path;
  }
}

TEST_F(MediaCover, NoPictureIsTriedAgainNextTime) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto p = player("vlc", track("Song", "Playing"));
  EXPECT_FALSE(thumbnail(session));
  const std::string png = test::png_bytes(3, 3, test::Rgba{});
  p->change([&](test::FakePlayerState& s) { s.art_url = data_url("image/png", png); });
  EXPECT_EQ(png_size_of(thumbnail(session)), std::pair(3, 3));
  p.reset();
  MediaSession fresh{"x"};
  EXPECT_FALSE(thumbnail(fresh));
}

TEST_F(MediaSessionTest, APlayersTextsAreCut) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto s = track(std::string(300'000, 't'), "Playing");
  s.artists = std::vector<std::string>{std::string(600, 'a'), std::string(600, 'b'), "c"};
  s.album = std::string(2000, 'x');
  auto p = player("vlc", s);
  auto now = session.now();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->title, std::string(1000, 't'));
  EXPECT_EQ(now->artist, std::string(600, 'a') + ", " + std::string(398, 'b'));
  EXPECT_EQ(now->album, std::string(1000, 'x'));
  // The player's name is shown beside the title and cut alike.
  p->change([](test::FakePlayerState& st) { st.identity = std::string(300'000, 'i'); });
  EXPECT_EQ(session.now()->app, std::string(1000, 'i'));
  // Characters, not bytes: a cut never splits one.
  p->change([](test::FakePlayerState& st) {
    std::string t;
    for (int i = 0; i < 1200; ++i) t += "\xc3\xa9";
    st.title = t;
  });
  now = session.now();
  ASSERT_TRUE(now);
  EXPECT_EQ(text::char_count(now->title), 1000u);
  EXPECT_EQ(now->title.size(), 2000u);
}

std::string control_error(MediaSession& session, std::string_view action,
                          std::optional<std::uint64_t> position = std::nullopt) {
  try {
    session.control(action, position);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST_F(MediaSessionTest, ControlSendsEachActionToThePlayer) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto p = player("vlc", track("Song", "Playing"));
  for (const char* action : {"next", "previous", "toggle"}) EXPECT_EQ(control_error(session, action), "") << action;
  EXPECT_EQ(control_error(session, "seek", 90'000), "");
  EXPECT_EQ(control_error(session, "seek"), "");
  // Beyond what microseconds can count: the largest count, not a wrap.
  EXPECT_EQ(control_error(session, "seek", UINT64_MAX), "");
  p->change([](test::FakePlayerState& s) { s.track_id.reset(); });
  EXPECT_EQ(control_error(session, "seek", 90'000), "");
  EXPECT_EQ(p->calls(), (std::vector<std::string>{"Next", "Previous", "PlayPause",
                                                  "SetPosition /org/example/track/1 90000000",
                                                  "SetPosition /org/example/track/1 0",
                                                  "SetPosition /org/example/track/1 9223372036854775807",
                                                  "Seek 28500000"}));
}

TEST_F(MediaSessionTest, ControlSentences) {
  TW_REQUIRE_SESSION_BUS(bus);
  EXPECT_EQ(control_error(session, "next"), "Nothing is playing.");
  EXPECT_EQ(control_error(session, "Next"), "Nothing is playing.");
  auto state = track("Song", "Playing");
  state.can_pause = false;
  state.can_go_previous = false;
  auto p = player("vlc", state);
  EXPECT_EQ(control_error(session, "Next"), "Unknown action Next.");
  EXPECT_EQ(control_error(session, "toggle"), "The player did not take that.");
  EXPECT_EQ(control_error(session, "previous"), "The player did not take that.");
  p->change([](test::FakePlayerState& s) {
    s.can_control = false;
    s.can_go_next = true;
  });
  EXPECT_EQ(control_error(session, "next"), "The player did not take that.");
  p->change([](test::FakePlayerState& s) {
    s.can_control = true;
    s.fail_calls = {{"org.mpris.MediaPlayer2.Error.Busy", "Busy right now"}};
  });
  EXPECT_EQ(control_error(session, "next"), "Busy right now (org.mpris.MediaPlayer2.Error.Busy)");
  EXPECT_EQ(p->calls(), (std::vector<std::string>{"Next"}));
}

TEST_F(MediaSessionTest, ControlGoesToTheLastShownPlayerWhileItIsThere) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto a = player("aaa", track("A", "Playing"));
  ASSERT_EQ(session.now()->title, "A");
  a->change([](test::FakePlayerState& s) { s.status = "Paused"; });
  auto b = player("bbb", track("B", "Playing"));
  EXPECT_EQ(control_error(session, "next"), "");
  EXPECT_EQ(a->calls(), (std::vector<std::string>{"Next"}));
  EXPECT_TRUE(b->calls().empty());
  a.reset();
  EXPECT_EQ(control_error(session, "next"), "");
  EXPECT_EQ(b->calls(), (std::vector<std::string>{"Next"}));
  EXPECT_EQ(session.last_app_id(), "aaa");
}

TEST_F(MediaSessionTest, ControlOfAHungPlayerEndsWithinTheLimit) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto p = hung_player();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(control_error(session, "next"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

// Players that never answer are left out when the reading's one deadline
// comes, however many there are, and the one that answers is read, shown
// and driven.
TEST_F(MediaSessionTest, TwentySilentPlayersAreLeftOutByOneDeadline) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto silent = silent_players(20);
  auto heard_state = track("Heard", "Paused");
  heard_state.identity = "VLC media player";
  auto heard = player("vlc", heard_state);

  const auto start = std::chrono::steady_clock::now();
  auto now = session.now();
  // Loose: it only tells one deadline from three seconds per player.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->title, "Heard");
  EXPECT_EQ(now->app, "VLC");
  EXPECT_EQ(control_error(session, "next"), "");
  EXPECT_EQ(heard->calls(), (std::vector<std::string>{"Next"}));
  for (const auto& p : silent) EXPECT_EQ(p->property_reads(), 2);  // one per reading
}

// The player last shown, silent now, is not passed over for another: a
// call to it fails with why.
TEST_F(MediaSessionTest, ControlOfTheShownPlayerGoneSilentSaysSo) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto a = player("aaa", track("A", "Playing"));
  auto b = player("bbb", track("B", "Paused"));
  ASSERT_EQ(session.now()->title, "A");
  a->change([](test::FakePlayerState& s) { s.hang = true; });
  EXPECT_NE(control_error(session, "next"), "");
  EXPECT_TRUE(b->calls().empty());
  EXPECT_EQ(session.now()->title, "B");
}

TEST(MediaSessionNoBus, ControlIsNotAvailable) {
  test::TempDir dir;
  test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "none").string());
  MediaSession session{"x"};
  for (const char* action : {"next", "Next", "seek"})
    EXPECT_EQ(control_error(session, action), "The system's media controls are not available.");
  EXPECT_FALSE(thumbnail(session));
}

// Told instead of polled: the watch counts what the bus says has changed.
struct ChangeCounter {
  std::mutex mu;
  std::condition_variable cv;
  int told = 0;

  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mu);
      ++told;
      cv.notify_all();
    };
  }
  int count() {
    std::lock_guard lock(mu);
    return told;
  }
  // True once told more than `seen` times within `limit`.
  bool told_after(int seen, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return told > seen; });
  }
};

// The system session as the launcher runs it: a player that changes its
// track is told through its own signal, and the next reading shows the new
// track; a jump, a player leaving and one arriving are told too.
TEST_F(MediaSessionTest, TheWatchTellsATrackChangeAndTheReadingShowsIt) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto p = player("vlc", track("First song", "Playing"));
  ChangeCounter changes;
  auto watch = watch_media_session(session, changes.callback());
  ASSERT_TRUE(watch);
  ASSERT_TRUE(changes.told_after(0));  // joined, hearing everything from here on
  EXPECT_EQ(session.now()->title, "First song");
  const int quiet = changes.count();

  p->change([](test::FakePlayerState& s) {
    s.title = "Second song";
    s.track_id = "/org/example/track/2";
  });
  ASSERT_TRUE(changes.told_after(quiet));
  EXPECT_EQ(session.now()->title, "Second song");

  int seen = changes.count();
  p->seeked(30'000'000);
  ASSERT_TRUE(changes.told_after(seen));
  EXPECT_EQ(session.now()->position_ms, 30'000u);

  seen = changes.count();
  p.reset();
  ASSERT_TRUE(changes.told_after(seen));
  EXPECT_FALSE(session.now());

  seen = changes.count();
  auto q = player("spotify", track("Third song", "Paused"));
  ASSERT_TRUE(changes.told_after(seen));
  EXPECT_EQ(session.now()->title, "Third song");

  // Gone, it tells nothing more.
  watch.reset();
  seen = changes.count();
  q->change([](test::FakePlayerState& s) { s.status = "Playing"; });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(changes.count(), seen);
}

// Nothing happening, nothing is told: the watch has no timer of its own.
TEST_F(MediaSessionTest, TheWatchIsSilentWhileNothingChanges) {
  TW_REQUIRE_SESSION_BUS(bus);
  auto p = player("vlc", track("Song", "Playing"));
  ChangeCounter changes;
  auto watch = platform::MprisWatch::start_on(bus.address(), changes.callback());
  ASSERT_TRUE(watch);
  ASSERT_TRUE(changes.told_after(0));  // joining is told once
  EXPECT_FALSE(changes.told_after(1, 1500ms));
}

TEST(MediaSessionNoBus, NothingToWatch) {
  test::TempDir dir;
  test::ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", dir.path().string());
  MediaSession session{"x"};
  EXPECT_FALSE(watch_media_session(session, [] {}));
  // A bus that is not there: the watch stays silent and ends at once.
  ChangeCounter changes;
  auto watch = platform::MprisWatch::start_on("unix:path=" + (dir / "none").string(), changes.callback());
  EXPECT_FALSE(changes.told_after(0, 300ms));
  watch.reset();
}

}  // namespace
}  // namespace tw::music
