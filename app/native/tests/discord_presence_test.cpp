// The launcher's presence through its callers: the document from the App's
// site address over the App's HTTP client, and a fake Discord socket.

#include "commands/discord/presence.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "http/client.hpp"
#include "commands/settings/commands.hpp"
#include "support/env.hpp"
#include "support/fake_discord.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

namespace tw::app {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Members are built top to bottom and released in reverse. The fake socket and XDG_RUNTIME_DIR are
// therefore in place before the presence exists, and the App goes before the runtime, the sink and
// the directories it was given. Keep that order when adding a member.
struct PresenceRig {
  test::TempDir data{"tw-presence"};
  test::TempDir run{"tw-discord"};
  // Discord's local socket is looked up under this directory, so the worker meets the fake at
  // discord-ipc-0 and not a Discord running on the machine.
  test::ScopedEnv xdg{"XDG_RUNTIME_DIR", run.path().string()};
  test::FakeHttpServer site;
  test::FakeDiscord discord{run / "discord-ipc-0"};
  async::Runtime runtime{2, 1};
  test::RecordingSink sink;
  AppHandle handle{&sink, &runtime, [] { return std::filesystem::path("/nonexistent"); }};
  std::shared_ptr<DiscordPresence> presence;
  std::unique_ptr<App> app;
  CommandTable table;

  PresenceRig() {
    // The app_id served here must come back as the client_id of the handshake frame, which is how
    // the tests tell that the document was read.
    site.route("GET", "/discord.json", test::Reply::text(R"({"app_id":"123456789012345678"})"));
    presence::WorkerOptions worker;
    // Short waits keep the worker quick to react in a test; the waits for frames in the tests have
    // their own limits.
    worker.idle_wait = 30ms;
    worker.reply_timeout = 500ms;
    presence = std::make_shared<DiscordPresence>(worker, "https://tarnwick.example");
    Services services;
    services.presence = presence;
    app = std::make_unique<App>(data.path(), files::Settings{}, std::vector<client::ClientJar>{},
                                std::make_shared<http::HttpClient>(http::http_client()), std::move(services));
    app->endpoints.site = site.base_url();
    // Attaching needs a finished App, so it comes after the constructor; the services were moved
    // into the App, which holds the same presence object as the rig.
    app->services.presence->attach(*app);
    register_settings_commands(table);
  }

  // Sends one command through the dispatcher and returns its ok flag. A reply that does not come
  // within ten seconds counts as false, and the promise is shared with the callback so that a late
  // reply still has somewhere to write.
  bool call(std::string name, std::string args) {
    auto replied = std::make_shared<std::promise<bool>>();
    dispatch_command(table, *app, handle, {std::move(name), std::move(args), [replied](bool ok, std::string) {
                                             replied->set_value(ok);
                                           }});
    auto fut = replied->get_future();
    return fut.wait_for(10s) == std::future_status::ready && fut.get();
  }
};

// The frame list is cumulative: handshake, first activity, the clear, then the activity again,
// which is why the waits ask for 2, 3 and 4.
TEST(DiscordPresence, ALaunchShowsStartingUpAndTheSettingsSwitchClearsOnTheSameSocket) {
  PresenceRig rig;
  // The start is given in milliseconds and reaches Discord in whole seconds: 1'717'200'000'123
  // becomes 1'717'200'000, with the 123 dropped.
  rig.app->services.presence->set_presence_starting("Inst", "1.21.4", 1'717'200'000'123);
  auto frames = rig.discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].value, json({{"client_id", "123456789012345678"}, {"v", 1}}));
  // A reference into frames, so it has to be read before frames is assigned again below.
  const json& activity = frames[1].value["args"]["activity"];
  EXPECT_EQ(activity["details"], "Starting up");
  EXPECT_EQ(activity["assets"]["large_text"], "Tarnwick Client · Minecraft 1.21.4");
  EXPECT_EQ(activity["assets"]["large_image"], "https://tarnwick.example/img/discord.png");
  EXPECT_EQ(activity["timestamps"]["start"], 1'717'200'000);
  EXPECT_EQ(rig.site.request_count(), 1u);

  // A cleared status is a frame whose activity is null, not a closed socket.
  ASSERT_TRUE(rig.call("set_settings", json{{"settings", {{"discord_status", false}}}}.dump()));
  frames = rig.discord.wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(frames[2].value["args"]["activity"].is_null());
  EXPECT_EQ(frames[2].connection, 1);

  // Nothing reports the game again here: the presence has kept what it was showing while the
  // status was off, and sends it once the switch is back on.
  ASSERT_TRUE(rig.call("set_settings", json{{"settings", {{"discord_status", true}}}}.dump()));
  frames = rig.discord.wait_frames(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3].value["args"]["activity"]["details"], "Starting up");
}

TEST(DiscordPresence, TheGamesReportsAndItsExitReachDiscord) {
  PresenceRig rig;
  Presence& p = *rig.app->services.presence;
  // Three reports made back to back must give three frames after the handshake, in order; a worker
  // that sent just the latest state would leave this wait short.
  p.set_presence_starting("Inst", "1.21.4", 0);
  p.set_presence_game_state("server", std::string("mc.example.net"));
  p.clear_presence_details();
  auto frames = rig.discord.wait_frames(4);
  ASSERT_EQ(frames.size(), 4u);
  // The state "server" with its address is worded as "On " and the address.
  EXPECT_EQ(frames[2].value["args"]["activity"]["details"], "On mc.example.net");
  EXPECT_TRUE(frames[3].value["args"]["activity"].is_null());
}

// setup_app attaches the presence itself: the document is read from the
// App's site, and turning the status off reaches Discord on the same
// connection.
TEST(DiscordPresence, SetupAttachesItSoTheSettingsReachDiscord) {
  // The same parts as in PresenceRig, built by hand because setup_app makes the App. There is no
  // attach call in this test, so frames arrive just when setup_app has made it.
  test::TempDir data{"tw-presence"};
  test::TempDir run{"tw-discord"};
  test::ScopedEnv xdg{"XDG_RUNTIME_DIR", run.path().string()};
  test::FakeHttpServer site;
  site.route("GET", "/discord.json", test::Reply::text(R"({"app_id":"123456789012345678"})"));
  test::FakeDiscord discord{run / "discord-ipc-0"};
  // The settings file has no discord_status key, so this also shows that the status is on when the
  // key is missing.
  test::write_file(data / "settings.json", R"({"instant_play_checked": true})");
  async::Runtime runtime{2, 1};
  test::RecordingSink sink;
  AppHandle handle{&sink, &runtime, [] { return std::filesystem::path("/nonexistent"); }};

  presence::WorkerOptions worker;
  worker.idle_wait = 30ms;
  worker.reply_timeout = 500ms;
  SetupOptions options;
  options.data_dir = data.path();
  options.handle = handle;
  options.services.presence = std::make_shared<DiscordPresence>(worker, "https://tarnwick.example");
  // Gives no value, which keeps the setup independent of the memory of the machine running the
  // test.
  options.services.total_memory = [] { return std::optional<std::uint64_t>(); };
  auto app = setup_app(std::move(options));
  // Read only once a game gives the worker something to show.
  app->endpoints.site = site.base_url();

  // A game that starts: the launcher shows nothing before one.
  app->services.presence->set_presence_starting("Inst", "1.21.4", 1'717'200'000'123);
  auto frames = discord.wait_frames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].value, json({{"client_id", "123456789012345678"}, {"v", 1}}));
  EXPECT_EQ(frames[1].value["args"]["activity"]["details"], "Starting up");
  EXPECT_EQ(site.request_count(), 1u);

  CommandTable table;
  register_settings_commands(table);
  auto replied = std::make_shared<std::promise<bool>>();
  dispatch_command(table, *app, handle,
                   {"set_settings", json{{"settings", {{"discord_status", false}}}}.dump(),
                    [replied](bool ok, std::string) { replied->set_value(ok); }});
  auto fut = replied->get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(fut.get());
  // The command's reply and the frame come separately, so the clear is waited for even after the
  // reply has said ok.
  frames = discord.wait_frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(frames[2].value["args"]["activity"].is_null()) << frames[2].payload;
  EXPECT_EQ(frames[2].connection, 1);
}

}  // namespace
}  // namespace tw::app
