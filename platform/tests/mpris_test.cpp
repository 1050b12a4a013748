/*
 * Runs MprisBus against fake players on a private session bus, and against sockets that stall, to
 * check what it reads, what it sends and how long it waits. Tests that need players start the bus
 * first, then the players, and connect only once the players report ready. Reads return an empty
 * result on failure, while the transport calls return an error text, so an empty result from those
 * means success. The last tests measure elapsed time to show that a silent peer cannot hold the
 * caller beyond its limit.
 */
#include "platform/mpris.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/env.hpp"
#include "support/fake_mpris.hpp"
#include "support/fixtures.hpp"

namespace tw::platform {
namespace {

using namespace std::chrono_literals;

// The baseline state the tests share; those that need a hanging or failing player change a copy
// before starting it. Times are in microseconds, so the track lasts 200 seconds and stands at
// 61.5.
test::FakePlayerState song() {
  test::FakePlayerState s;
  s.title = "Song";
  s.artists = std::vector<std::string>{"Ann", "Bo"};
  s.album = "Album";
  s.length_us = 200'000'000;
  s.position_us = 61'500'000;
  s.art_url = "file:///tmp/cover.png";
  s.track_id = "/org/example/track/1";
  return s;
}

TEST(Mpris, ListsPlayersInNameOrderWithoutTheProxy) {
  test::PrivateSessionBus bus;
  TW_REQUIRE_SESSION_BUS(bus);
  // The players start in an order that differs from the expected one, so a list given in order of
  // appearance would fail.
  test::FakeMprisPlayer vlc(bus.address(), "vlc", song());
  test::FakeMprisPlayer proxy(bus.address(), "playerctld", song());
  test::FakeMprisPlayer firefox(bus.address(), "firefox.instance_1_42", song());
  ASSERT_TRUE(vlc.ready() && proxy.ready() && firefox.ready());
  auto conn = MprisBus::connect();
  ASSERT_TRUE(conn);
  auto names = conn->players();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"firefox.instance_1_42", "vlc"}));
}

TEST(Mpris, ReadsThePlayersProperties) {
  test::PrivateSessionBus bus;
  TW_REQUIRE_SESSION_BUS(bus);
  test::FakeMprisPlayer player(bus.address(), "vlc", song());
  ASSERT_TRUE(player.ready());
  auto conn = MprisBus::connect();
  ASSERT_TRUE(conn);
  auto st = conn->read("vlc");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->playback_status, "Playing");
  EXPECT_EQ(st->title, "Song");
  // The player publishes a list of artists, which is read as one string joined with a comma and a
  // space.
  EXPECT_EQ(st->artist, "Ann, Bo");
  EXPECT_EQ(st->album, "Album");
  EXPECT_EQ(st->length_us, 200'000'000);
  EXPECT_EQ(st->position_us, 61'500'000);
  EXPECT_EQ(st->art_url, "file:///tmp/cover.png");
  EXPECT_EQ(st->track_id, "/org/example/track/1");
  EXPECT_EQ(st->can_go_next, true);
  EXPECT_EQ(st->can_control, true);
  EXPECT_FALSE(conn->read("nobody"));

  EXPECT_EQ(conn->identity("vlc"), std::nullopt);  // the property is missing
  player.change([](test::FakePlayerState& s) { s.identity = "VLC media player"; });
  EXPECT_EQ(conn->identity("vlc"), "VLC media player");
  // An identity that is present but empty counts as none, the same as a missing property or an
  // unknown player.
  player.change([](test::FakePlayerState& s) { s.identity = ""; });
  EXPECT_EQ(conn->identity("vlc"), std::nullopt);
  EXPECT_EQ(conn->identity("nobody"), std::nullopt);
}

TEST(Mpris, AHungPlayerIsGivenUpOnAtTheLimit) {
  test::PrivateSessionBus bus;
  TW_REQUIRE_SESSION_BUS(bus);
  auto state = song();
  state.hang = true;
  test::FakeMprisPlayer player(bus.address(), "stuck", state);
  ASSERT_TRUE(player.ready());
  // The limit is passed in here to keep the test short. Both calls below may use up their 300 ms,
  // and the 5 s bound leaves ample room for a slow machine.
  auto conn = MprisBus::connect_to(bus.address(), 300ms);
  ASSERT_TRUE(conn);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(conn->read("stuck"));
  // Unlike read, a call that got no answer returns a value: the error text.
  auto failed = conn->next("stuck");
  ASSERT_TRUE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Mpris, TransportCallsReachThePlayer) {
  test::PrivateSessionBus bus;
  TW_REQUIRE_SESSION_BUS(bus);
  test::FakeMprisPlayer player(bus.address(), "vlc", song());
  ASSERT_TRUE(player.ready());
  auto conn = MprisBus::connect();
  ASSERT_TRUE(conn);
  // No value means the player accepted the call. The list of calls checked below proves that each
  // one arrived, in order and with its arguments unchanged.
  EXPECT_FALSE(conn->next("vlc"));
  EXPECT_FALSE(conn->previous("vlc"));
  EXPECT_FALSE(conn->play_pause("vlc"));
  EXPECT_FALSE(conn->set_position("vlc", "/org/example/track/1", 90'000'000));
  EXPECT_FALSE(conn->seek("vlc", -5'000'000));
  EXPECT_EQ(player.calls(), (std::vector<std::string>{"Next", "Previous", "PlayPause",
                                                      "SetPosition /org/example/track/1 90000000", "Seek -5000000"}));
  // A D-Bus object path has to begin with a slash, so this id is turned down with a message of its
  // own.
  EXPECT_EQ(conn->set_position("vlc", "not a path", 1), "The track id is not an object path.");
}

TEST(Mpris, AFailedCallGivesTheErrorsMessageAndName) {
  test::PrivateSessionBus bus;
  TW_REQUIRE_SESSION_BUS(bus);
  auto state = song();
  // The message ends in a space on purpose: the expected text has just one space before the
  // bracketed error name, not two.
  state.fail_calls = {{"org.example.Error.Busy", "The player is busy "}};
  test::FakeMprisPlayer player(bus.address(), "vlc", state);
  ASSERT_TRUE(player.ready());
  auto conn = MprisBus::connect();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->next("vlc"), "The player is busy (org.example.Error.Busy)");
}

TEST(Mpris, NoBusReadsAsNone) {
  test::TempDir dir;
  {
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "nothing-here").string());
    EXPECT_FALSE(MprisBus::connect());
  }
  {
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // With no address in the variable, the runtime directory is the other place a bus could be
    // found. Pointing it at an empty folder keeps the bus of whoever runs the tests out of the
    // result.
    test::ScopedEnv run("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_FALSE(session_bus_address());
    EXPECT_FALSE(MprisBus::connect());
  }
  EXPECT_FALSE(MprisBus::connect_to("not an address"));
}

TEST(Mpris, ABusThatNeverAnswersIsGivenUpOnAtTheLimit) {
  test::TempDir dir;
  const auto path = dir / "silent";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The socket listens but nothing ever accepts. The kernel still completes the connection from
  // the backlog, so the client gets through connecting and then waits for a reply that never
  // comes.
  ASSERT_EQ(::listen(fd, 4), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MprisBus::connect_to("unix:path=" + path.string(), 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::close(fd);
}

// A bus that lets us in late and then never answers the Hello: joining it
// ends by the limit (or the deadline) as a whole, not by one limit for the
// opening and another for the Hello.
TEST(Mpris, JoiningABusThatLetsUsInLateEndsByOneLimit) {
  test::TempDir dir;
  test::SlowAuthBus bus(dir.path().string(), 600ms);
  struct Case {
    std::string name;
    std::function<std::unique_ptr<MprisBus>()> join;
  } cases[] = {
      {"limit", [&] { return MprisBus::connect_to(bus.address(), 1000ms); }},
      {"deadline", [&] { return MprisBus::connect_to(bus.address(), std::chrono::steady_clock::now() + 1000ms); }},
      {"session bus with a deadline",
       [&] {
         // Set inside the lambda so that the variable is changed only while this case joins.
         test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
         return MprisBus::connect(std::chrono::steady_clock::now() + 1000ms);
       }},
  };
  for (const auto& c : cases) {
    // The bus is shared by all three cases, so each compares the counter with its value
    // beforehand.
    const int begun = bus.begun();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.join()) << c.name;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(bus.begun(), begun + 1) << c.name << ": the client never got as far as the Hello";
    // The bus holds the client for 600 ms before letting it in. One limit over the whole join ends
    // near 1000 ms, while a fresh limit for the Hello would end near 1600 ms, past the upper
    // bound. The lower bound shows that the join did not fail early for some other reason.
    EXPECT_GE(took, 900ms) << c.name;
    EXPECT_LT(took, 1400ms) << c.name;
  }
  // A deadline already gone joins nothing.
  EXPECT_FALSE(MprisBus::connect_to(bus.address(), std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace tw::platform
