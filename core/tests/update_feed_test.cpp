/*
 * Covers the update feed from setting to release list: choosing the base address and channel,
 * judging version tags, building manifest addresses and reading the releases document. Most tests
 * call these functions directly on strings or parsed JSON. The last one runs list_releases over
 * HTTPS against a local fake server, so that fetching, decoding and error texts are checked
 * together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "support/fake_http.hpp"
#include "support/run_awaitable.hpp"
#include "update/feed.hpp"

using namespace tw;
using namespace tw::update;

namespace {

constexpr std::string_view kBuiltIn = "https://updates.example";

// Makes n releases numbered upwards from the given start, so releases_of(3) holds v1.0.0 to
// v1.0.2. The day is not padded and can be 0, which does no harm because dates are carried as
// plain text.
std::string releases_of(int n, int from = 0) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = from; i < from + n; ++i)
    list.push_back({{"version", "v1.0." + std::to_string(i)}, {"date", "2026-01-" + std::to_string(i)}});
  return nlohmann::json{{"releases", list}}.dump();
}

std::vector<std::string> tags(const std::vector<ReleaseEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.tag);
  return out;
}

}  // namespace

TEST(UpdateFeed, BaseFollowsAnHttpsSettingElseTheBuiltInFeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"", std::string(kBuiltIn)},
      {"  https://host/feed//  ", "https://host/feed"},
      {"\u00a0https://host/feed\u2003", "https://host/feed"},
      {"https://host/feed", "https://host/feed"},
      {"http://host/feed", std::string(kBuiltIn)},
      {"HTTPS://host/feed", std::string(kBuiltIn)},
      {"https://", std::string(kBuiltIn)},
      {"https:////", std::string(kBuiltIn)},
      {"ftp://host", std::string(kBuiltIn)},
  };
  for (const auto& [setting, base] : cases) EXPECT_EQ(update_feed_base_url(setting, kBuiltIn), base) << setting;
}

// Unlike the feed address, the channel is not trimmed, so " beta" counts as stable.
TEST(UpdateFeed, ChannelIsBetaOnlyForExactlyBeta) {
  EXPECT_EQ(effective_update_channel("beta"), "beta");
  for (const char* other : {"Beta", " beta", "beta ", "", "stable", "nightly"})
    EXPECT_EQ(effective_update_channel(other), "stable") << other;
}

// Leading lower-case v's do not count. What remains must be 1 to 32 characters of ASCII letters,
// digits, dots and hyphens, and must open with a letter or digit. So "vvv" fails because nothing
// remains, while "V1.0.6" passes with its capital as an ordinary letter.
TEST(UpdateFeed, TagRule) {
  // Sits exactly on the length limit: with a "v" in front it still passes, and one more digit
  // fails.
  const std::string rest32(32, '1');
  const std::pair<std::string, bool> cases[] = {
      {"v1.0.6", true},          {"vv1.0.6", true},        {"1.0.6", true},         {"V1.0.6", true},
      {"1.0.0-beta.2", true},    {"v" + rest32, true},     {"vvv", false},          {"", false},
      {"v" + rest32 + "1", false}, {"1.0.0+build5", false}, {"1.0 beta", false},    {"1_0", false},
      {"v1.0/..", false},        {"1.0\u00e9", false},
      // A tag must not name "." or ".." (or any name opening with a mark):
      // the rest lands in the address unescaped.
      {"..", false},             {"v..", false},           {".", false},            {".1", false},
      {"-1", false},             {"v-rc", false},
  };
  for (const auto& [tag, ok] : cases) EXPECT_EQ(is_version_tag(tag), ok) << tag;
}

// A given tag decides the address alone, so the channel passed beside it has no effect. Its
// leading lower-case v's are dropped, but a capital V stays in the path. Without a tag, the
// channel names the folder.
TEST(UpdateFeed, ManifestAddresses) {
  const std::string base = "https://host/feed";
  EXPECT_EQ(update_manifest_url(base, "v1.0.6", "stable"), "https://host/feed/v/1.0.6/latest.json");
  EXPECT_EQ(update_manifest_url(base, "vv1.0.6", "beta"), "https://host/feed/v/1.0.6/latest.json");
  EXPECT_EQ(update_manifest_url(base, "V1.0.6", "stable"), "https://host/feed/v/V1.0.6/latest.json");
  EXPECT_EQ(update_manifest_url(base, std::nullopt, "beta"), "https://host/feed/beta/latest.json");
  EXPECT_EQ(update_manifest_url(base, std::nullopt, "stable"), "https://host/feed/stable/latest.json");
}

TEST(UpdateFeed, ReleaseListKeepsTheFirstTwentyValidEntriesInOrder) {
  const auto first20 = release_entries(nlohmann::json::parse(releases_of(25)));
  ASSERT_EQ(first20.size(), 20u);
  EXPECT_EQ(first20.front().tag, "v1.0.0");
  EXPECT_EQ(first20.back().tag, "v1.0.19");

  // Invalid elements are skipped and do not count towards the twenty.
  auto doc = nlohmann::json::parse(releases_of(21));
  auto& list = doc["releases"];
  // Each insert takes begin() afresh, because inserting invalidates earlier iterators. Afterwards
  // the bad tag is at index 2, v1.0.2 at 3, and the numeric version, the missing version and the
  // bare string at 4 to 6.
  list.insert(list.begin() + 2, nlohmann::json{{"version", "1.0 beta"}});
  list.insert(list.begin() + 4, nlohmann::json{{"version", 105}});
  list.insert(list.begin() + 5, nlohmann::json{{"date", "2026-02-01"}});
  list.insert(list.begin() + 6, nlohmann::json("v9.9.9"));
  const auto entries = release_entries(doc);
  // The list now holds 25 elements, 21 of them valid. If the four bad ones used up places, the
  // last tag would be v1.0.15 instead of v1.0.19.
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(tags(entries)[2], "v1.0.2");
  EXPECT_EQ(entries.back().tag, "v1.0.19");
}

TEST(UpdateFeed, ReleaseEntryFields) {
  const auto entries = release_entries(nlohmann::json::parse(R"({"releases":[
      {"version":"v1.0.5"},
      {"version":"1.0.4","date":20260101,"extra":{"x":1}},
      {"version":"1.0.3","date":"3 March, not parsed"}]})"));
  ASSERT_EQ(entries.size(), 3u);
  // Comparing the written JSON pins the field names and their order as well as the values. The
  // display name is built from the tag, and a missing date becomes an empty string.
  EXPECT_EQ(record::write_json(entries[0]), R"({"tag":"v1.0.5","name":"Tarnwick Client v1.0.5","published":""})");
  // A date that is not a string counts as missing and does not cost the entry its place; unknown
  // keys such as "extra" are ignored.
  EXPECT_EQ(entries[1].published, "");
  EXPECT_EQ(entries[2].published, "3 March, not parsed");
}

// Valid JSON of the wrong shape must give an empty list and not throw, even when the top level is
// no object at all.
TEST(UpdateFeed, ReleaseListOfAnotherShapeIsEmpty) {
  for (const char* doc : {R"({"releases":{"version":"1.0.0"}})", R"([{"version":"1.0.0"}])", "{}", "null", "3"})
    EXPECT_TRUE(release_entries(nlohmann::json::parse(doc)).empty()) << doc;
}

TEST(UpdateFeed, ListReleasesReadsTheFeedThroughTheClient) {
  test::FakeHttpsServer feed;
  http::ClientOptions options;
  // The client has to trust the fake server's own certificate authority, or the TLS handshake
  // would fail before any route is reached. It must be set before the client is built from these
  // options.
  options.extra_ca_file = feed.ca_file();
  const http::HttpClient client = http::http_client(options);
  async::Runtime rt(2, 1);

  feed.route("GET", "/feed/releases.json", test::Reply::text(releases_of(3)));
  EXPECT_EQ(tags(test::run_awaitable(rt, list_releases(client, feed.url("/feed")))),
            (std::vector<std::string>{"v1.0.0", "v1.0.1", "v1.0.2"}));
  // One call makes one request. This has to be checked before the later calls add to the server's
  // record.
  ASSERT_EQ(feed.requests().size(), 1u);
  EXPECT_EQ(feed.requests()[0].method, "GET");

  // Turns a failed call into its message. A call that succeeds yields "no error", which matches
  // none of the expected texts, and exceptions of other types escape and fail the test.
  auto error_of = [&](std::string base) {
    try {
      test::run_awaitable(rt, list_releases(client, std::move(base)));
    } catch (const Error& e) {
      return e.text();
    }
    return std::string("no error");
  };
  feed.route("GET", "/missing/releases.json", test::Reply::text("gone", 404));
  EXPECT_NE(error_of(feed.url("/missing")).find("404 Not Found"), std::string::npos);
  feed.route("GET", "/html/releases.json", test::Reply::text("<html>"));
  // Only the start is compared, up to the full address, since the rest is the detail of the
  // decoding failure.
  EXPECT_TRUE(error_of(feed.url("/html")).starts_with("error decoding response body from " +
                                                      feed.url("/html/releases.json") + ": "));
  feed.route("GET", "/empty/releases.json", test::Reply::text(R"({"releases":{}})"));
  // This body is valid JSON of another shape, so it gives an empty list, whereas the HTML above is
  // an error.
  EXPECT_TRUE(test::run_awaitable(rt, list_releases(client, feed.url("/empty"))).empty());
}
