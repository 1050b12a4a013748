#include "music/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "auth/store.hpp"
#include "base/clock.hpp"
#include "command_calls.hpp"
#include "http/client.hpp"
#include "platform/opener.hpp"
#include "platform/scheme_handler.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"
#include "support/recording_opener.hpp"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(error_of(call("music_report", R"({"player":["p","t","a","b",true,5,6,7],"prefs":null})")),
            "invalid args `player` for command `music_report`: invalid length 8, expected fewer elements in array");
  EXPECT_EQ(error_of(call("music_report", R"({"player":null,"prefs":[0.5,false,"off",1]})")),
            "invalid args `prefs` for command `music_report`: invalid length 4, expected fewer elements in array");
}

TEST_F(MusicCommands, SpotifyOpenUsesTheAppOnlyWithAHandler) {
  auto previous = platform::default_opener();
  auto opener = std::make_shared<RecordingOpener>();
  platform::set_default_opener(opener);
  std::vector<std::string> asked;
  bool registered = true;
  platform::set_scheme_handler_query([&](const std::string& scheme) {
    asked.push_back(scheme);
    return registered;
  });
  const std::string args = R"({"kind":"album","id":"abc123"})";
  EXPECT_TRUE(call("spotify_open", args).ok);
  registered = false;
  EXPECT_TRUE(call("spotify_open", args).ok);
  auto refused = call("spotify_open", R"({"kind":"podcast","id":"abc123"})");
  platform::set_scheme_handler_query({});
  platform::set_default_opener(previous);

  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(opener->urls(),
            (std::vector<std::string>{"spotify:album:abc123", "https://open.spotify.com/album/abc123"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"spotify", "spotify"}));
}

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

}  // namespace
}  // namespace tw::app
