/*
 * Checks the fake Modrinth API by sending real requests through the program's own HTTP client.
 * Each test fills a fresh fake with projects, versions or files, then compares the replies, and in
 * one case the fake's request log, with what was put in.
 */
#include "support/fake_modrinth.hpp"

#include <gtest/gtest.h>

#include "http/client.hpp"

namespace tw::test {
namespace {

http::Response get(const std::string& url) {
  http::Request r;
  r.url = url;
  return http::http_client().send_blocking(std::move(r));
}

TEST(FakeModrinthServer, ListsVersionsByLoaderAndGameVersionAndBySlug) {
  FakeModrinth fake;
  fake.add_project(fake_project("AAAA", "sodium"));
  fake.add_version(fake_version("v2", "AAAA", "release", {"1.21.1"}, {"fabric"}));
  fake.add_version(fake_version("v1", "AAAA", "release", {"1.20"}, {"quilt"}));
  // Keeps the reply's order, so the comparisons below check order as well as content.
  auto ids = [](const http::Response& r) {
    std::vector<std::string> out;
    for (const auto& v : nlohmann::json::parse(r.body)) out.push_back(v["id"]);
    return out;
  };
  EXPECT_EQ(ids(get(fake.api() + "/project/sodium/version")), (std::vector<std::string>{"v2", "v1"}));
  // The decoded filters are ["fabric"] and ["1.20"]. Each version meets just one of them, so the
  // empty list shows that both must hold together.
  EXPECT_EQ(ids(get(fake.api() + "/project/AAAA/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20%22%5D")),
            std::vector<std::string>{});
  EXPECT_EQ(ids(get(fake.api() + "/project/AAAA/version?loaders=%5B%22quilt%22%5D")), std::vector<std::string>{"v1"});
  EXPECT_EQ(get(fake.api() + "/project/nobody/version").status, 404);
  EXPECT_EQ(get(fake.api() + "/version/v1").status, 200);
  // Index 1 is the second request; the log keeps its query encoded.
  EXPECT_EQ(fake.request_lines().at(1),
            "GET /v2/project/AAAA/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20%22%5D");
}

TEST(FakeModrinthServer, HostsFilesWithTheirDigests) {
  FakeModrinth fake;
  // The space in the name means the returned URL must be usable as it stands.
  auto entry = fake.host_file("a b.zip", "abc");
  EXPECT_EQ(entry["hashes"]["sha1"], "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(entry["size"], 3);
  auto r = get(entry["url"].get<std::string>());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "abc");
}

}  // namespace
}  // namespace tw::test
