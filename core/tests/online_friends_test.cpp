// Friends' skins from the session server, the hour they are remembered, and
// the friends view built from the service's lists.

#include "online/friends.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "http/client.hpp"
#include "support/clock.hpp"
#include "support/fake_http.hpp"
#include "support/run_awaitable.hpp"

namespace tw::online {
namespace {

// The value is JSON text packed in Base64 inside the outer JSON, so a reader has to parse, decode
// and parse again. Passing `inner` as plain text lets cases put broken JSON at the second layer.
nlohmann::json textures_property(const std::string& inner) {
  return {{"name", "textures"}, {"value", base64::encode(inner)}};
}

std::string skin_texture(const std::string& url) {
  return nlohmann::json{{"textures", {{"SKIN", {{"url", url}}}}}}.dump();
}

nlohmann::json profile(nlohmann::json properties) { return {{"id", "x"}, {"properties", std::move(properties)}}; }

TEST(ProfileSkinUrl, OnlyTheFirstTexturesPropertyWithStrictBase64Counts) {
  const auto good = textures_property(skin_texture("https://t/skin"));
  struct Case {
    const char* what;
    nlohmann::json profile;
    std::optional<std::string> expected;
  };
  for (const Case& c : {
           Case{"plain", profile({good}), "https://t/skin"},
           Case{"http made https", profile({textures_property(skin_texture("http://t/a?u=http://x"))}),
                "https://t/a?u=http://x"},
           Case{"other properties first", profile({{{"name", "other"}, {"value", "x"}}, 5, good}), "https://t/skin"},
           Case{"bad Base64 first", profile({{{"name", "textures"}, {"value", "!!!"}}, good}), std::nullopt},
           Case{"unfilled Base64",
                profile({{{"name", "textures"},
                          {"value", base64::encode(skin_texture("https://t/skin")).substr(0, 10)}}}),
                std::nullopt},
           Case{"value not a text", profile({{{"name", "textures"}, {"value", 5}}, good}), std::nullopt},
           Case{"inner not JSON", profile({textures_property("nope")}), std::nullopt},
           Case{"no SKIN", profile({textures_property(R"({"textures":{"CAPE":{"url":"u"}}})")}), std::nullopt},
           Case{"url not a text", profile({textures_property(R"({"textures":{"SKIN":{"url":1}}})")}), std::nullopt},
           Case{"properties not a list", {{"properties", {{"name", "textures"}}}}, std::nullopt},
           Case{"not an object", nlohmann::json::array(), std::nullopt},
       }) {
    EXPECT_EQ(profile_skin_url(c.profile), c.expected) << c.what;
  }
}

struct SessionServer : ::testing::Test {
  test::FakeHttpServer server;
  test::ManualClock clock;
  // Members are initialised in declaration order, so the clock has to be declared before the cache
  // that uses it. Advancing the clock ages the entries without waiting.
  SkinUrlCache cache{clock};

  // Every lookup of a test points at the same cache, so what one call remembers the next can find.
  // The cache belongs to the fixture and must outlive the lookup.
  SkinLookup lookup(std::chrono::milliseconds limit = kSkinLookupTimeout) {
    return {http::http_client(), server.base_url(), &cache, limit};
  }
  // Serving the same UUID again replaces its earlier reply, which lets a test change the skin
  // between lookups.
  void serve(const std::string& uuid, const std::string& url) {
    server.route("GET", "/session/minecraft/profile/" + uuid,
                 test::Reply::text(profile({textures_property(skin_texture(url))}).dump()));
  }
  std::optional<std::string> skin_of(const std::string& uuid, std::chrono::milliseconds limit = kSkinLookupTimeout) {
    return test::run_awaitable(session_profile_skin(lookup(limit), uuid));
  }
};

TEST_F(SessionServer, AFoundSkinIsRememberedForAnHour) {
  serve("abc", "http://t/abc");
  EXPECT_EQ(skin_of("abc"), "https://t/abc");
  EXPECT_EQ(skin_of("abc"), "https://t/abc");
  // Two lookups but one request: the second answer came from the cache.
  EXPECT_EQ(server.request_count(), 1u);

  clock.advance(std::chrono::minutes(59));
  EXPECT_EQ(skin_of("abc"), "https://t/abc");
  EXPECT_EQ(server.request_count(), 1u);

  // This makes exactly 60 minutes since the fetch, and the entry already counts as stale. At 59 it
  // was still used.
  clock.advance(std::chrono::minutes(1));
  serve("abc", "https://t/new");
  EXPECT_EQ(skin_of("abc"), "https://t/new");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(SessionServer, AFailedLookupIsNullAndNotRemembered) {
  serve("abc", "https://t/abc");
  EXPECT_EQ(skin_of("abc"), "https://t/abc");
  clock.advance(std::chrono::hours(2));
  // The old entry is not used once it is stale and the new lookup fails.
  server.route("GET", "/session/minecraft/profile/abc", test::Reply::text("not json", 200));
  EXPECT_EQ(skin_of("abc"), std::nullopt);
  server.route("GET", "/session/minecraft/profile/abc", test::Reply::text("", 500));
  EXPECT_EQ(skin_of("abc"), std::nullopt);
  // One request for the success and one for each failure. Had the first failure been remembered,
  // the second would not have reached the server.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(SessionServer, TheStatusIsNotLookedAtButTheTimeLimitIs) {
  // The 404 carries a valid profile, and the skin is still taken from it.
  server.route("GET", "/session/minecraft/profile/x",
               test::Reply{404, {}, profile({textures_property(skin_texture("https://t/x"))}).dump()});
  EXPECT_EQ(skin_of("x"), "https://t/x");

  serve("slow", "https://t/slow");
  server.fault("GET", "/session/minecraft/profile/slow", test::Fault::delay(std::chrono::milliseconds(1500)));
  EXPECT_EQ(skin_of("slow", std::chrono::milliseconds(200)), std::nullopt);
}

TEST_F(SessionServer, TheUuidIsOnePathSegment) {
  server.route_prefix("GET", "/", test::Reply::text("{}"));
  EXPECT_EQ(skin_of("../../x?y=1"), std::nullopt);
  // The slashes and the question mark are escaped, so the UUID can neither climb out of the
  // profile path nor start a query. The result is null because the reply has no properties.
  EXPECT_EQ(server.requests().at(0).target, "/session/minecraft/profile/..%2F..%2Fx%3Fy%3D1");
}

TEST_F(SessionServer, ManyLookupsRunTogetherBoundedAndAllEnd) {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  // Handlers can overlap, so the counters are atomic. `in_flight` counts the requests being
  // answered right now and `most` keeps the highest count seen.
  server.route_prefix("GET", "/session/minecraft/profile/", [&](const test::RecordedRequest& r) {
    const int now = ++in_flight;
    int seen = most.load();
    // Raises `most` to `now` unless another thread has already stored as much. A failed exchange
    // reloads `seen`, so the loop either retries with the fresh value or stops.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holding each request for 50 ms gives the others time to arrive; with instant replies the
    // peak might never rise above one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --in_flight;
    const std::string uuid = r.path.substr(r.path.rfind('/') + 1);
    return test::Reply::text(profile({textures_property(skin_texture("https://t/" + uuid))}).dump());
  });
  std::vector<std::string> uuids;
  for (int i = 0; i < 40; ++i) uuids.push_back("u" + std::to_string(i));
  uuids.push_back("u0");  // a repeat is looked up again
  const auto found = test::run_awaitable(lookup_skins(lookup(), uuids));
  // 41 UUIDs go in, but the result is keyed by UUID, so the repeated "u0" leaves 40 entries.
  ASSERT_EQ(found.size(), 40u);
  EXPECT_EQ(found.at("u7"), "https://t/u7");
  // The two bounds belong together: above one shows that lookups really overlap, and the upper one
  // that the limit holds.
  EXPECT_GT(most.load(), 1);
  EXPECT_LE(most.load(), static_cast<int>(kSkinLookupsAtOnce));
}

TEST(FriendsView, EveryPersonGetsASkinAndTheRestPassesUnchanged) {
  const auto friends = nlohmann::json::parse(R"({
    "friends": [{"uuid": "a", "name": "Ann", "skin": "theirs"}, {"name": "no uuid"}, {"uuid": 5}, null, 7],
    "incoming": [],
    "outgoing": [{"uuid": "a", "since": 1}],
    "extra": true
  })");
  const auto shares = nlohmann::json::parse(R"({"shares": [{"id": "s1"}], "more": 1})");
  const std::map<std::string, std::optional<std::string>> skins = {{"a", "https://t/a"}};
  // UUIDs are gathered across the lists and repeats are kept, so Ann appears once from `friends`
  // and once from `outgoing`. The number 5 is not a text and is left out.
  EXPECT_EQ(person_uuids(friends), (std::vector<std::string>{"a", "a"}));
  const auto view = friends_view(friends, shares, skins);
  // Ann's own "theirs" is overwritten by the looked-up skin. People without a usable UUID get a
  // null skin, a null entry becomes an object holding just that, and 7 passes through. `extra` and
  // `more` are dropped. Both sides are dumped from JSON objects that sort their keys, so the order
  // written here does not matter.
  EXPECT_EQ(view.dump(), nlohmann::json::parse(R"({
    "connected": true,
    "friends": [{"uuid": "a", "name": "Ann", "skin": "https://t/a"}, {"name": "no uuid", "skin": null},
                {"uuid": 5, "skin": null}, {"skin": null}, 7],
    "incoming": [],
    "outgoing": [{"uuid": "a", "since": 1, "skin": "https://t/a"}],
    "shares": [{"id": "s1"}]
  })").dump());
}

TEST(FriendsView, MissingListsAndRepliesThatAreNotObjectsGiveNull) {
  const auto view = friends_view(nullptr, nlohmann::json::array(), {});
  EXPECT_EQ(view.dump(), R"({"connected":true,"friends":null,"incoming":null,"outgoing":null,"shares":null})");
  // A list of the wrong type is handed on as it is; only an absent one turns into null.
  const auto odd = friends_view(nlohmann::json{{"friends", "text"}}, nlohmann::json{{"shares", 3}}, {});
  EXPECT_EQ(odd["friends"], "text");
  EXPECT_EQ(odd["shares"], 3);
}

}  // namespace
}  // namespace tw::online
