#include "skins/profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/errors.hpp"
#include "support/fake_http.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace tw::skins {
namespace {

using test::Reply;

constexpr const char* kProfile =
    R"({"id":"abc","name":"Alex","skins":[{"id":"s1","state":"ACTIVE","url":"u","variant":"SLIM"}],)"
    R"("capes":[{"id":"c1","state":"INACTIVE","url":"cu","alias":"Migrator"}]})";

http::Response reply(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(ProfileReply, StatusTable) {
  struct Case {
    int status;
    std::string body, error;
  };
  const std::vector<Case> cases = {
      {401, kProfile, "The sign-in expired. Sign in again under Settings → Accounts."},
      {429, "", "Mojang limits how often skins can change. Wait a minute and try again."},
      {404, "", "Mojang refused the change (404 Not Found)"},
      {400, R"({"errorMessage":"Bad skin","path":"/x"})", "Mojang refused the change (400 Bad Request): Bad skin"},
      {400, R"({"errorMessage":5})", "Mojang refused the change (400 Bad Request)"},
      {400, "<html>no</html>", "Mojang refused the change (400 Bad Request)"},
      {403, R"(["errorMessage"])", "Mojang refused the change (403 Forbidden)"},
      {599, "", "Mojang refused the change (599 <unknown status code>)"},
      {302, "", "Mojang refused the change (302 Found)"},
      {500, "{\"errorMessage\":\"caf\xc3\xa9\"}", "Mojang refused the change (500 Internal Server Error): caf\xc3\xa9"},
      {204, "", "unexpected profile reply: EOF while parsing a value at line 1 column 0"},
      {200, R"({"id":"abc"})", "unexpected profile reply: missing field `name` at line 1 column 12"},
      {200, R"({"id":"a","name":"b","name":"c"})", "unexpected profile reply: duplicate field `name` at line 1 column 27"},
      {200, R"({"id":"a","name":"b","skins":[{"id":"s","url":"u"}]})",
       "unexpected profile reply: missing field `state` at line 1 column 50"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_of([&] { check_profile_reply(reply(c.status, c.body)); }), c.error) << c.status << c.body;
  }
}

TEST(ProfileReply, ReadsAndWritesEveryField) {
  const Profile p = check_profile_reply(reply(201, kProfile));
  EXPECT_EQ(profile_reply_json(p),
            R"({"id":"abc","name":"Alex","skins":[{"id":"s1","state":"ACTIVE","url":"u","variant":"SLIM","alias":null}],)"
            R"("capes":[{"id":"c1","state":"INACTIVE","url":"cu","alias":"Migrator"}]})");
  const Profile bare = check_profile_reply(reply(200, R"({"id":"a","name":"b","extra":{"x":1}})"));
  EXPECT_EQ(profile_reply_json(bare), R"({"id":"a","name":"b","skins":[],"capes":[]})");
  const Profile no_variant = check_profile_reply(reply(200, R"({"id":"a","name":"b","skins":[{"id":"s","state":"x","url":"u"}]})"));
  EXPECT_EQ(no_variant.skins.at(0).variant, "");

  // The in-game form: keys sorted, every key present.
  EXPECT_EQ(profile_json(p).dump(),
            R"({"capes":[{"alias":"Migrator","id":"c1","state":"INACTIVE","url":"cu"}],"id":"abc","name":"Alex",)"
            R"("skins":[{"alias":null,"id":"s1","state":"ACTIVE","url":"u","variant":"SLIM"}]})");
}

struct ProfileServiceTest : ::testing::Test {
  test::FakeHttpServer services;
  test::FakeHttpsServer textures;
  http::HttpClient client = http::http_client({.extra_ca_file = textures.ca_file()});
  ProfileService service{client, services.base_url(), textures.base_url()};
  std::string skin = test::png_bytes(64, 64, test::Rgba{200, 10, 10, 255});

  ProfileServiceTest() {
    services.route("GET", "/minecraft/profile", Reply::text(kProfile));
    services.route("POST", "/minecraft/profile/skins", Reply::text(kProfile));
    services.route("PUT", "/minecraft/profile/capes/active", Reply::text(kProfile));
    services.route("DELETE", "/minecraft/profile/capes/active", Reply::text(kProfile));
    services.route("DELETE", "/minecraft/profile/skins/active", Reply::text(kProfile));
    textures.route("GET", "/texture/abc", Reply::text(skin));
  }
};

TEST_F(ProfileServiceTest, GetSendsTheBearerToken) {
  const Profile p = test::run_awaitable(get_profile(service, "tok-1"));
  EXPECT_EQ(p.name, "Alex");
  ASSERT_EQ(services.request_count(), 1u);
  EXPECT_EQ(services.requests()[0].header("Authorization"), "Bearer tok-1");
}

TEST_F(ProfileServiceTest, UploadIsAFormOfVariantThenFile) {
  const std::vector<std::pair<std::string, std::string>> variants = {
      {"slim", "slim"}, {"SLIM", "classic"}, {"Slim", "classic"}, {"classic", "classic"}, {"", "classic"}};
  for (const auto& [given, sent] : variants) {
    services.clear_requests();
    test::run_awaitable(upload_skin(service, "tok", skin, given));
    ASSERT_EQ(services.request_count(), 1u);
    const auto r = services.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_TRUE(r.header("Content-Type").starts_with("multipart/form-data; boundary=")) << r.header("Content-Type");
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[0].name, "variant");
    EXPECT_EQ(r.parts[0].content, sent);
    EXPECT_EQ(r.parts[0].filename, "");
    EXPECT_EQ(r.parts[0].content_type, "");
    EXPECT_EQ(r.parts[1].name, "file");
    EXPECT_EQ(r.parts[1].filename, "skin.png");
    EXPECT_EQ(r.parts[1].content_type, "image/png");
    EXPECT_TRUE(r.parts[1].content == skin);
  }
  const std::string old = test::png_bytes(64, 32, test::Rgba{});
  services.clear_requests();
  test::run_awaitable(upload_skin(service, "tok", old, "slim"));
  EXPECT_TRUE(services.requests().at(0).parts.at(1).content == old);
}

TEST_F(ProfileServiceTest, ARefusedImageSendsNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {test::png_bytes(128, 128, test::Rgba{}),
       "A skin must be 64 by 64 pixels (or the old 64 by 32); this image is 128 by 128."},
      {skin.substr(0, 23), "A skin must be a PNG image."},
      {"\xff\xd8\xff\xe0" + std::string(60, 'j'), "A skin must be a PNG image."},
  };
  for (const auto& [bytes, error] : cases)
    EXPECT_EQ(test::error_of([&] { test::run_awaitable(upload_skin(service, "tok", bytes, "slim")); }), error);
  EXPECT_EQ(services.request_count(), 0u);
}

TEST_F(ProfileServiceTest, CurrentSkinComesOnlyFromTheTextureHostOverHttps) {
  // Given as http://, fetched over https from the TLS fake, then uploaded.
  std::string url = textures.url("/texture/abc");
  url.replace(0, 5, "http");
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));
  const Profile p = test::run_awaitable(fetch_current_skin(service, "tok", url, "slim"));
  EXPECT_EQ(p.id, "abc");
  ASSERT_EQ(textures.request_count(), 1u);
  EXPECT_EQ(textures.requests()[0].header("Authorization"), "");  // no credentials to the texture host
  ASSERT_EQ(services.request_count(), 1u);
  EXPECT_TRUE(services.requests()[0].parts.at(1).content == skin);
  EXPECT_EQ(services.requests()[0].parts.at(0).content, "slim");

  const std::string host = textures.base_url();  // "https://127.0.0.1:PORT"
  const std::vector<std::string> others = {"https://textures.example/texture/abc", host + "0/texture/abc",
                                           "ftp" + host.substr(5) + "/x", host, "HTTPS" + host.substr(5) + "/texture/abc",
                                           "https://evil.example/?" + host + "/"};
  for (const std::string& other : others) {
    EXPECT_EQ(test::error_of([&] { test::run_awaitable(fetch_current_skin(service, "tok", other, "slim")); }),
              "The current skin is not on Mojang's texture server.")
        << other;
  }
  EXPECT_EQ(textures.request_count(), 1u);
  EXPECT_EQ(services.request_count(), 1u);

  EXPECT_EQ(test::error_of([&] {
              test::run_awaitable(fetch_current_skin(service, "tok", textures.url("/texture/gone"), "slim"));
            }),
            "download the current skin: HTTP status client error (404 Not Found) for url (" +
                textures.url("/texture/gone") + ")");
  EXPECT_EQ(services.request_count(), 1u);
}

TEST_F(ProfileServiceTest, CapeShownWithPutAndHiddenWithDelete) {
  test::run_awaitable(put_profile_cape(service, "tok", std::string("c1")));
  test::run_awaitable(put_profile_cape(service, "tok", std::nullopt));
  test::run_awaitable(reset_profile_skin(service, "tok"));
  const auto log = services.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].path, "/minecraft/profile/capes/active");
  EXPECT_EQ(log[0].body, R"({"capeId":"c1"})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[1].method, "DELETE");
  EXPECT_EQ(log[1].path, "/minecraft/profile/capes/active");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[2].method, "DELETE");
  EXPECT_EQ(log[2].path, "/minecraft/profile/skins/active");
  for (const auto& r : log) EXPECT_EQ(r.header("Authorization"), "Bearer tok");
}

}  // namespace
}  // namespace tw::skins
