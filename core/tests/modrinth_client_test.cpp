/*
 * Runs the Modrinth client's catalogue calls against a fake server and checks both the results and
 * the exact request lines. A test fills the fake with versions or projects, runs a call through
 * run for its value or error_of for its message, then reads back the requests the fake recorded.
 * The exact lines pin the percent-encoding, the filters and the number of round trips.
 */
#include "modrinth/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modrinth_test_support.hpp"

namespace tw::modrinth {
namespace {

using instance::ContentKind;
using test::FakeModrinth;
using test::Reply;
using test::fake_dependency;
using test::fake_version;
using testing::error_of;
using testing::run;

// The fake comes first because members are initialised in declaration order and the catalogue's
// base address is read from it.
struct ModrinthClient : ::testing::Test {
  FakeModrinth fake;
  Catalogue catalogue{testing::test_client(), fake.api()};

  std::vector<std::string> ids_of(const std::vector<Version>& vs) {
    std::vector<std::string> out;
    for (const auto& v : vs) out.push_back(v.id);
    return out;
  }
};

TEST_F(ModrinthClient, CompatibleVersionSendsTheLoaderAndGameVersionAndTakesTheNewestRelease) {
  // The beta goes in first and r1 before r0, so r1 can win neither by being the first build nor by
  // being the last release.
  fake.add_version(fake_version("b1", "sodium", "beta", {"1.21.1"}));
  fake.add_version(fake_version("r1", "sodium", "release", {"1.21.1"}));
  fake.add_version(fake_version("r0", "sodium", "release", {"1.21.1"}));
  auto v = run(compatible_version(catalogue, "sodium", ContentKind::mod, "1.21.1"));
  EXPECT_EQ(v.id, "r1");
  EXPECT_EQ(fake.request_lines(),
            std::vector<std::string>{
                "GET /v2/project/sodium/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.1%22%5D"});
}

TEST_F(ModrinthClient, WithoutReleasesTheFirstBuildWinsAndCaseMatters) {
  fake.add_version(fake_version("b2", "p", "beta", {}, {"iris"}));
  // The type is compared exactly: "Release" does not count as "release", so no release is found
  // and the choice falls back to the first build, b2.
  fake.add_version(fake_version("R1", "p", "Release", {}, {"iris"}));
  EXPECT_EQ(run(compatible_version(catalogue, "p", ContentKind::shader, "")).id, "b2");
  // No game version: the loaders pair alone.
  EXPECT_EQ(fake.request_lines().at(0), "GET /v2/project/p/version?loaders=%5B%22iris%22%5D");
}

TEST_F(ModrinthClient, CompatibleVersionFailures) {
  // A resource pack lookup finds this build, while a mod lookup asks for fabric and gets an empty
  // list. That message ends in a space because the game version after it is empty.
  fake.add_version(fake_version("v", "empty", "release", {"1.20"}, {"minecraft"}));
  EXPECT_EQ(error_of(compatible_version(catalogue, "empty", ContentKind::resourcepack, "")),
            "no error");
  EXPECT_EQ(error_of(compatible_version(catalogue, "empty", ContentKind::mod, "")),
            "empty has no build for Minecraft ");

  const std::string not_found = error_of(compatible_version(catalogue, "x", ContentKind::mod, "1.21"));
  EXPECT_TRUE(not_found.starts_with("Modrinth project x: HTTP status client error (404 Not Found)")) << not_found;

  fake.set_versions_reply("junk", Reply::text("<html>"));
  const std::string junk = error_of(compatible_version(catalogue, "junk", ContentKind::mod, "1.21"));
  EXPECT_TRUE(junk.starts_with("error decoding response body: ")) << junk;

  Catalogue closed{catalogue.client, testing::closed_base()};
  const std::string refused = error_of(compatible_version(closed, "x", ContentKind::mod, "1.21"));
  EXPECT_TRUE(refused.starts_with("GET " + closed.base + "/project/x/version: ")) << refused;
}

TEST_F(ModrinthClient, IdsFromOutsideStayOnePathSegment) {
  // Unescaped slashes would split the id into segments, and the dots could then lead to another
  // address. Encoding the slashes is enough: a/../b goes out as a%2F..%2Fb.
  fake.add_version(fake_version("v", "a/../b", "release"));
  EXPECT_EQ(run(compatible_version(catalogue, "a/../b", ContentKind::mod, "")).id, "v");
  EXPECT_EQ(fake.request_lines().at(0), "GET /v2/project/a%2F..%2Fb/version?loaders=%5B%22fabric%22%5D");
}

TEST_F(ModrinthClient, ResolvesBreadthFirstOneVersionPerProject) {
  // A and D both need B, and B needs A in return, so the walk meets a shared dependency and a
  // cycle. C exists in the fake too, so its absence from the result comes from being optional.
  auto a = fake_version("a1", "A");
  a["dependencies"] = {fake_dependency("B"), fake_dependency("C", "optional")};
  auto b = fake_version("b1", "B");
  b["dependencies"] = {fake_dependency("A")};
  auto d = fake_version("d1", "D");
  d["dependencies"] = {fake_dependency("B")};
  for (auto& v : {a, b, d, fake_version("c1", "C")}) fake.add_version(v);

  auto got = run(resolve_required_versions(catalogue, {"A", "D"}, ContentKind::mod, "", {}));
  EXPECT_EQ(ids_of(got), (std::vector<std::string>{"a1", "d1", "b1"}));
  // B was queued by A and again by D before either copy resolved; the second
  // copy is fetched and dropped. The optional C is never asked for.
  const std::string q = "/version?loaders=%5B%22fabric%22%5D";
  EXPECT_EQ(fake.request_lines(), (std::vector<std::string>{"GET /v2/project/A" + q, "GET /v2/project/D" + q,
                                                              "GET /v2/project/B" + q, "GET /v2/project/B" + q}));
}

TEST_F(ModrinthClient, VersionDependenciesAndTheSkipSet) {
  auto a = fake_version("a1", "A", "release", {"1.21"});
  // Both ids named: fetched by version id while the project is unseen.
  a["dependencies"] = {fake_dependency("B", "required", "b-old"), fake_dependency("S"),
                       fake_dependency("", "required")};
  fake.add_version(a);
  fake.add_version(fake_version("b-new", "B", "release", {"1.21"}));
  // A beta for 1.20 would lose to b-new in a lookup for 1.21, so b-old in the result shows that
  // the pinned id was used.
  fake.add_version(fake_version("b-old", "B", "beta", {"1.20"}));
  fake.add_version(fake_version("s1", "S", "release", {"1.21"}));

  // The skip set holds project ids. The dependency on S is dropped without a request, but
  // version:s1 does not reveal its project until fetched. The dependency naming neither project
  // nor version adds nothing, which leaves three requests.
  auto got = run(resolve_required_versions(catalogue, {"A", "version:s1"}, ContentKind::mod, "1.21", {"S"}));
  EXPECT_EQ(ids_of(got), (std::vector<std::string>{"a1", "b-old"}));
  auto lines = fake.request_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "GET /v2/version/s1");  // wanted though skipped: fetched, then dropped
  EXPECT_EQ(lines[2], "GET /v2/version/b-old");
}

TEST_F(ModrinthClient, ResolutionFailuresEndEverything) {
  EXPECT_TRUE(run(resolve_required_versions(catalogue, {}, ContentKind::mod, "", {})).empty());
  EXPECT_EQ(fake.request_lines().size(), 0u);

  // The prefix alone still selects lookup by version id, here an empty one, so the request goes to
  // the bare version address.
  const std::string empty_id = error_of(resolve_required_versions(catalogue, {"version:"}, ContentKind::mod, "", {}));
  EXPECT_TRUE(empty_id.starts_with("GET " + fake.api() + "/version/: HTTP status client error (404")) << empty_id;

  auto a = fake_version("a1", "A");
  // B and C can be resolved, but the fake does not know gone. One failing dependency fails the
  // whole call, and the versions found before it are not returned.
  a["dependencies"] = {fake_dependency("B"), fake_dependency("C"), fake_dependency("gone")};
  fake.add_version(a);
  fake.add_version(fake_version("b1", "B"));
  fake.add_version(fake_version("c1", "C"));
  const std::string third = error_of(resolve_required_versions(catalogue, {"A"}, ContentKind::mod, "", {}));
  EXPECT_TRUE(third.starts_with("Modrinth project gone: ")) << third;

  // The body is ten characters long and the missing field is noticed at the closing brace, hence
  // column 10.
  fake.http().route("GET", "/v2/version/broken", Reply::text(R"({"id":"x"})"));
  const std::string broken = error_of(version_by_id(catalogue, "broken"));
  EXPECT_EQ(broken, "unexpected JSON from " + fake.api() + "/version/broken: missing field `project_id` at line 1 column 10");
}

TEST_F(ModrinthClient, AVersionByIdIsReadAsText) {
  // The byte 0xFF is not valid UTF-8, which a strict JSON parser would reject. It is replaced by
  // U+FFFD, encoded as EF BF BD.
  fake.http().route("GET", "/v2/version/odd",
                    Reply::text("{\"id\":\"o\xff\",\"project_id\":\"p\",\"version_number\":\"1\",\"version_type\":\"alpha\",\"files\":[]}"));
  EXPECT_EQ(run(version_by_id(catalogue, "odd")).id, "o\xEF\xBF\xBD");
}

TEST_F(ModrinthClient, VersionsByHashesPostsOneCompactBody) {
  EXPECT_TRUE(run(versions_by_hashes(catalogue, {})).empty());
  EXPECT_EQ(fake.request_lines().size(), 0u);

  auto v = fake_version("v1", "P");
  auto file = fake.host_file("p.jar", "jar bytes");
  v["files"] = {file};
  fake.add_version(v);
  const std::string sha1 = file["hashes"]["sha1"];
  // The second hash matches no file, so it goes into the request body but gets no entry in the
  // returned map.
  auto got = run(versions_by_hashes(catalogue, {sha1, "0000"}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.at(sha1).id, "v1");
  auto r = fake.requests().at(0);
  EXPECT_EQ(r.method + " " + r.target, "POST /v2/version_files");
  EXPECT_EQ(r.body, R"({"algorithm":"sha1","hashes":[")" + sha1 + R"(","0000"]})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");

  fake.http().route("POST", "/v2/version_files", Reply::text("nope", 500));
  const std::string failed = error_of(versions_by_hashes(catalogue, {sha1}));
  EXPECT_TRUE(failed.starts_with("HTTP status server error (500")) << failed;
}

TEST_F(ModrinthClient, ProjectsByIdsAsksOnceWithAJsonList) {
  EXPECT_TRUE(run(projects_by_ids(catalogue, {})).empty());
  EXPECT_EQ(fake.request_lines().size(), 0u);
  fake.add_project(test::fake_project("P2", "two"));
  fake.add_project(test::fake_project("P1", "one"));
  // The last id needs two layers of escaping: JSON puts a backslash before its quote, then
  // percent-encoding turns the pair into %5C%22 and é into %C3%A9. Ids without a project are left
  // out without an error.
  auto got = run(projects_by_ids(catalogue, {"P1", "P2", "nobody", "é\""}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "P2");  // the catalogue's order
  EXPECT_EQ(fake.request_lines().at(0),
            "GET /v2/projects?ids=%5B%22P1%22%2C%22P2%22%2C%22nobody%22%2C%22%C3%A9%5C%22%22%5D");
}

}  // namespace
}  // namespace tw::modrinth
