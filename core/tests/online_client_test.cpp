// The online service client: the token search over the instances'
// online.json files, and one request against a fake service.

#include "online/client.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "http/client.hpp"
#include "support/clock.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace tw::online {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5";
// Times are Unix milliseconds, so an hour is 3'600'000.
constexpr std::int64_t kNow = 1'717'200'000'000;
constexpr std::int64_t kHour = 3'600'000;

// Each test gets its own folder and a clock that stands still at kNow, which makes expiry limits
// exact to the millisecond. The `instances` folder does not exist until a test writes something
// below it.
struct TokenSearch : ::testing::Test {
  test::TempDir dir;
  test::ManualClock clock{kNow};

  // Writing to the same instance again replaces its file; the table tests rely on this to run
  // every case against one instance.
  void put(const std::string& instance, const std::string& text) {
    test::write_file(dir / "instances" / instance / "config" / "tarnwick" / "online.json", text);
  }
  // `expires` is a JSON value, not an integer, so that cases can store floats, texts and unsigned
  // numbers.
  void put_token(const std::string& instance, const std::string& token, nlohmann::json expires) {
    put(instance, nlohmann::json{{kKey, {{"token", token}, {"expires", expires}}}}.dump());
  }
  // Folds both outcomes into one string: the token itself, or the refusal behind an "error: "
  // prefix.
  std::string find(const std::optional<std::string>& uuid) {
    try {
      return find_online_token(dir.path(), uuid, clock);
    } catch (const Error& e) {
      return "error: " + e.text();
    }
  }
  // The instance folders in the order the system lists them.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "instances")) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(TokenSearch, NobodySignedInIsRefusedWithoutReadingFiles) {
  // The folder is as empty here as in the test without an `instances` folder, yet the message is
  // kNoAccount and not kNoToken, so the absent UUID is what decides.
  EXPECT_EQ(find(std::nullopt), "error: " + std::string(kNoAccount));
}

TEST_F(TokenSearch, AnyFormOfTheUuidFindsTheDashedLowerCaseKey) {
  // The file is written once with the dashed lower-case key; the four spellings vary only in the
  // argument.
  put_token("a", "tok", kNow + 2 * kHour);
  for (const std::string uuid : {"0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5", "0AF1C3D2E4F5A6B7C8D9E0F1A2B3C4D5",
                                 "0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5", "0AF1C3D2-E4F5-A6B7-C8D9-E0F1A2B3C4D5"})
    EXPECT_EQ(find(uuid), "tok") << uuid;
}

TEST_F(TokenSearch, OnlyIntegerExpiriesMoreThanAnHourAheadCount) {
  struct Case {
    const char* what;
    nlohmann::json expires;
    std::string expected;
  };
  const std::string none = "error: " + std::string(kNoToken);
  // The limit is strict: an expiry of 1'717'203'600'000, exactly kNow plus an hour, is refused and
  // one millisecond more is accepted. The value past i64 still fits an unsigned 64-bit number, so
  // it parses as an integer and has to be turned down for its range.
  for (const Case& c : {
           Case{"two hours", kNow + 2 * kHour, "tok"},
           Case{"just past the hour", kNow + kHour + 1, "tok"},
           Case{"exactly one hour", kNow + kHour, none},
           Case{"within the hour", kNow + 60'000, none},
           Case{"expired", kNow - 1, none},
           Case{"a float", static_cast<double>(kNow + 2 * kHour), none},
           Case{"a text", std::to_string(kNow + 2 * kHour), none},
           Case{"past i64", nlohmann::json(std::uint64_t{9'300'000'000'000'000'000u}), none},
       }) {
    put_token("a", "tok", c.expires);
    EXPECT_EQ(find(kKey), c.expected) << c.what;
  }
}

TEST_F(TokenSearch, FieldsOfTheWrongTypeOrPlaceAreIgnored) {
  const std::string none = "error: " + std::string(kNoToken);
  const std::string later = std::to_string(kNow + 2 * kHour);
  // Among these are a token that is a number, an entry without a token, a key without dashes, a
  // list at the top, a token that is not UTF-8 and 600 nested lists. The undashed key shows that
  // only the searched UUID is normalised, not the keys in the file.
  for (const std::string& text : std::vector<std::string>{
           R"({"0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5":{"token":5,"expires":)" + later + "}}",
           R"({"0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5":{"expires":)" + later + "}}",
           R"({"0af1c3d2e4f5a6b7c8d9e0f1a2b3c4d5":{"token":"t","expires":)" + later + "}}",
           R"([{"token":"t","expires":)" + later + "}]",
           std::string("{\"0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5\":{\"token\":\"\xff\",\"expires\":") + later + "}}",
           std::string(600, '[') + std::string(600, ']'),
           "",
       }) {
    put("a", text);
    // The text is cut to 80 characters so that a failure on the nested lists stays readable.
    EXPECT_EQ(find(kKey), none) << text.substr(0, 80);
  }
  // An empty token counts like any other.
  put("a", R"({"0af1c3d2-e4f5-a6b7-c8d9-e0f1a2b3c4d5":{"token":"","expires":)" + later + "}}");
  EXPECT_EQ(find(kKey), "");
}

TEST_F(TokenSearch, TheLatestExpiryWinsAndATieKeepsTheFirstListed) {
  put_token("one", "early", kNow + 2 * kHour);
  put_token("two", "late", kNow + 3 * kHour);
  EXPECT_EQ(find(kKey), "late");

  put_token("one", "first-one", kNow + 3 * kHour);
  put_token("two", "first-two", kNow + 3 * kHour);
  // Directory order is unspecified, so the expected winner is read from the disk. The tokens are
  // named after their folders: the answer is "first-one" or "first-two", whichever folder is
  // listed first.
  EXPECT_EQ(find(kKey), "first-" + listing().front());
}

TEST_F(TokenSearch, BrokenFilesAndOddEntriesDoNotStopTheSearch) {
  put("broken", "{not json");
  // This entry expires far later than the good one, so a search that ignored the key would return
  // "x".
  put("other", nlohmann::json{{"11111111-2222-3333-4444-555555555555", {{"token", "x"}, {"expires", kNow * 2}}}}.dump());
  test::write_file(dir / "instances" / "loose-file", "just a file");
  fs::create_directories(dir / "instances" / "fifo" / "config" / "tarnwick");
  // Opening a FIFO for reading normally blocks until a writer appears, so a search that simply
  // opened the path would hang here.
  ASSERT_EQ(::mkfifo((dir / "instances" / "fifo" / "config" / "tarnwick" / "online.json").c_str(), 0600), 0);
  put_token("good", "tok", kNow + 2 * kHour);
  EXPECT_EQ(find(kKey), "tok");
}

TEST_F(TokenSearch, NoInstancesFolderMeansNoToken) {
  EXPECT_EQ(find(kKey), "error: " + std::string(kNoToken));
}

TEST_F(TokenSearch, AClockBefore1970CountsAsTimeZero) {
  // With the clock taken as zero, the limit is kHour itself: kHour + 1 passes and kHour does not.
  // Using the real -5 hours would put the limit at -4 hours and accept both.
  clock.set_unix_ms(-5 * kHour);
  put_token("a", "tok", kHour + 1);
  EXPECT_EQ(find(kKey), "tok");
  put_token("a", "tok", kHour);
  EXPECT_EQ(find(kKey), "error: " + std::string(kNoToken));
}

// ---- requests ----

struct OnlineRequest : ::testing::Test {
  test::FakeHttpServer service;
  http::HttpClient client = http::http_client();

  // Returns the reply dumped as JSON text, or the error behind an "error: " prefix. The token is
  // always "tok-1", which the header checks expect.
  std::string send(std::string method, std::string path, std::optional<nlohmann::json> body = std::nullopt,
                   std::string base = "", std::chrono::milliseconds limit = kOnlineTimeout) {
    // A default argument cannot use a member of the fixture, so the fake service's address is
    // filled in here.
    if (base.empty()) base = service.base_url();
    try {
      return test::run_awaitable(send_online(client, base, "tok-1", std::move(method), std::move(path),
                                             std::move(body), limit))
          .dump();
    } catch (const Error& e) {
      return "error: " + e.text();
    }
  }
};

TEST_F(OnlineRequest, GetCarriesTheBearerTokenAndNoBody) {
  service.route("GET", "/v1/friends", test::Reply::text(R"({"friends":[]})"));
  EXPECT_EQ(send("GET", "/v1/friends"), R"({"friends":[]})");
  // An ASSERT, because indexing the first request would be undefined if none had arrived.
  ASSERT_EQ(service.request_count(), 1u);
  const auto seen = service.requests()[0];
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(seen.header("Content-Type"), "");
}

TEST_F(OnlineRequest, PostSendsItsBodyAsJson) {
  service.route("POST", "/v1/friends/request", test::Reply::text(R"({"ok":true})"));
  EXPECT_EQ(send("POST", "/v1/friends/request", nlohmann::json{{"name", ""}}), R"({"ok":true})");
  const auto seen = service.requests().at(0);
  EXPECT_EQ(seen.body, R"({"name":""})");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok-1");
}

TEST_F(OnlineRequest, RepliesBecomeAValueOrOneSentence) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // A successful status with a body that is not JSON gives null. On other statuses a text under
  // "error" is used as the message; without one, the sentence is built from the status and its
  // reason phrase. The 302 is reported like any other failure.
  for (const Case& c : {
           Case{200, "", "null"},
           Case{200, "not json", "null"},
           Case{204, "", "null"},
           Case{200, R"([1,"a"])", R"([1,"a"])"},
           Case{401, R"({"error":"Nope"})", "error: Nope"},
           Case{401, "Nope", "error: The online service said 401 Unauthorized."},
           Case{401, R"({"error":5})", "error: The online service said 401 Unauthorized."},
           Case{404, "", "error: The online service said 404 Not Found."},
           Case{599, "", "error: The online service said 599 <unknown status code>."},
           Case{302, "", "error: The online service said 302 Found."},
       }) {
    // Routing the same method and path again replaces the earlier reply, so each case sees its
    // own.
    service.route("GET", "/v1/x", test::Reply{c.status, {}, c.body});
    EXPECT_EQ(send("GET", "/v1/x"), c.expected) << c.status << " " << c.body;
  }
}

TEST_F(OnlineRequest, NoReplyInTimeOrNoAddressIsNotReachable) {
  service.route("GET", "/v1/slow", test::Reply::text("{}"));
  // The reply takes 1500 ms against a limit of 200 ms, a gap wide enough that a slow machine does
  // not change the outcome.
  service.fault("GET", "/v1/slow", test::Fault::delay(std::chrono::milliseconds(1500)));
  const std::string slow = send("GET", "/v1/slow", std::nullopt, "", std::chrono::milliseconds(200));
  // Only the start is compared, since the rest of the message carries the underlying cause.
  EXPECT_TRUE(slow.starts_with("error: Tarnwick's online service is not reachable: ")) << slow;

  const std::string bad = send("GET", "/v1/friends", std::nullopt, "not a url");
  EXPECT_TRUE(bad.starts_with("error: Tarnwick's online service is not reachable: ")) << bad;
}

TEST_F(OnlineRequest, TheBaseAndPathAreJoinedAsTheyAre) {
  // A base ending in a slash and a path starting with one give two slashes. The route is
  // registered under that doubled form, so tidying the join would miss it.
  service.route("GET", "//v1/friends", test::Reply::text("1"));
  EXPECT_EQ(send("GET", "/v1/friends", std::nullopt, service.base_url() + "/"), "1");
  EXPECT_EQ(service.requests().at(0).target, "//v1/friends");
}

}  // namespace
}  // namespace tw::online
