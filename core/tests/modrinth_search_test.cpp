/*
 * Runs the search and version-listing calls against a local fake catalogue and checks both
 * directions: the request line or its decoded query going out, and the parsed reply or error text
 * coming back. The calls are coroutines, driven to their end by `run` for a result or `error_of`
 * for a message. The fake records requests until they are cleared, and `sent` clears them after
 * reading, so a loop sees one request at a time.
 */
#include "modrinth/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modrinth/project_versions.hpp"
#include "modrinth_test_support.hpp"

namespace tw::modrinth {
namespace {

using instance::ContentKind;
using test::FakeModrinth;
using test::Reply;
using testing::error_of;
using testing::run;

struct ModrinthSearch : ::testing::Test {
  FakeModrinth fake;
  // Declared after `fake` because members are built in that order and this one asks the fake for
  // its address.
  Catalogue catalogue{testing::test_client(), fake.api()};

  // The decoded query pairs of the one request made so far.
  std::map<std::string, std::string> sent() {
    // A repeated or missing call since the last clear shows up here. With no request the map stays
    // empty, and a lookup with `[]` then gives an empty text.
    auto requests = fake.requests();
    EXPECT_EQ(requests.size(), 1u);
    std::map<std::string, std::string> out;
    if (!requests.empty())
      for (auto& [k, v] : test::query_pairs(requests.back().target)) out[k] = v;
    fake.clear_requests();
    return out;
  }
};

TEST_F(ModrinthSearch, BrowseSendsTheExactQuery) {
  run(browse_search(catalogue, "", "mod", "1.21.1", "relevance", 0));
  EXPECT_EQ(fake.request_lines(),
            std::vector<std::string>{"GET /v2/search?query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.21.1%22%5D%2C"
                                     "%5B%22categories%3Afabric%22%5D%5D&index=relevance&offset=0&limit=20"});
}

TEST_F(ModrinthSearch, BrowseFacetsByKind) {
  struct Case {
    std::string kind, minecraft, facets;
  };
  // An empty game version drops its facet, and a modpack drops it even when given one. The Fabric
  // facet appears for mods and modpacks but not for resource packs, shaders or datapacks. In the
  // last case the quote in the version is escaped, so it cannot end the JSON string.
  const std::vector<Case> cases = {
      {"mod", "1.21", R"([["project_type:mod"],["versions:1.21"],["categories:fabric"]])"},
      {"mod", "", R"([["project_type:mod"],["categories:fabric"]])"},
      {"resourcepack", "1.21", R"([["project_type:resourcepack"],["versions:1.21"]])"},
      {"shader", "1.21", R"([["project_type:shader"],["versions:1.21"]])"},
      {"datapack", "", R"([["project_type:datapack"]])"},
      {"modpack", "1.21", R"([["project_type:modpack"],["categories:fabric"]])"},
      {"mod", "1.21 é\"", "[[\"project_type:mod\"],[\"versions:1.21 é\\\"\"],[\"categories:fabric\"]]"},
  };
  for (const auto& c : cases) {
    run(browse_search(catalogue, "q", c.kind, c.minecraft, "", 40));
    auto q = sent();
    EXPECT_EQ(q["facets"], c.facets) << c.kind;
    EXPECT_EQ(q["offset"], "40");
  }
}

TEST_F(ModrinthSearch, UnknownKindsSendNothing) {
  for (std::string kind : {"Mod", "mods", "", "plugin"})
    EXPECT_EQ(error_of(browse_search(catalogue, "", kind, "1.21", "", 0)), "Unknown content type.") << kind;
  EXPECT_EQ(fake.request_lines().size(), 0u);
}

TEST_F(ModrinthSearch, SortIndexes) {
  // A sort name that is unknown, empty or in another case falls back to relevance instead of
  // failing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "relevance"},       {"Newest", "relevance"}, {"popular", "relevance"}, {"newest", "newest"},
      {"follows", "follows"},  {"updated", "updated"},  {"downloads", "downloads"}};
  for (const auto& [sort, index] : cases) {
    run(search_content(catalogue, "", ContentKind::shader, "1.21", sort, 0));
    EXPECT_EQ(sent()["index"], index) << sort;
  }
}

TEST_F(ModrinthSearch, ContentSearchAlwaysNarrowsToTheGameVersion) {
  // Unlike the browse search, an empty version still sends a `versions:` facet. The offset is the
  // largest u32 and must arrive unchanged.
  run(search_content(catalogue, "x", ContentKind::resourcepack, "", "", 4294967295u));
  EXPECT_EQ(fake.request_lines().at(0),
            "GET /v2/search?query=x&facets=%5B%5B%22project_type%3Aresourcepack%22%5D%2C%5B%22versions%3A%22%5D%5D"
            "&index=relevance&offset=4294967295&limit=20");
  fake.clear_requests();
  run(search_content(catalogue, "x", ContentKind::mod, "1.20", "", 0));
  EXPECT_EQ(sent()["facets"], R"([["project_type:mod"],["versions:1.20"],["categories:fabric"]])");
}

TEST_F(ModrinthSearch, ModpackSearchTrimsOnlyForTheIndex) {
  // Trimming decides only the ranking: three blanks count as no query and sort by downloads, yet
  // they are sent as `+++`. In the second query a literal plus becomes `%2B`, since a bare one
  // stands for a blank.
  run(search_modpacks(catalogue, "   ", 0));
  const std::string line = fake.request_lines().at(0);
  EXPECT_TRUE(line.starts_with("GET /v2/search?query=+++&facets=%5B%5B%22project_type%3Amodpack%22%5D%2C%5B%22categories%3Afabric%22%5D%5D&index=downloads&"))
      << line;
  fake.clear_requests();
  run(search_modpacks(catalogue, " a&b=c+d é ", 0));
  EXPECT_TRUE(fake.request_lines().at(0).starts_with("GET /v2/search?query=+a%26b%3Dc%2Bd+%C3%A9+&")) << fake.request_lines().at(0);
  EXPECT_EQ(sent()["index"], "relevance");
}

TEST_F(ModrinthSearch, TheCataloguesFiguresComeBack) {
  fake.set_search_reply(Reply::text(
      R"({"hits":[{"project_id":"p","slug":"s","title":"T","project_type":"mod","downloads":7}],"offset":3,"limit":5,"total_hits":99})"));
  // The limit of 5 is the reply's own, although 20 was asked for; the figures are passed on as
  // they came.
  auto r = run(search_modpacks(catalogue, "", 0));
  EXPECT_EQ(r.offset, 3u);
  EXPECT_EQ(r.limit, 5u);
  EXPECT_EQ(r.total_hits, 99u);
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].downloads, 7u);
  EXPECT_EQ(sent()["limit"], "20");
}

TEST_F(ModrinthSearch, PageSizeIsCappedAtOneHundred) {
  run(search_projects(catalogue, "", {}, "relevance", 0, 500));
  EXPECT_EQ(sent()["limit"], "100");
}

TEST_F(ModrinthSearch, FailuresAndTheirContext) {
  fake.http().fault("GET", "/v2/search", test::Fault::status(404));
  // A bad status and a failed connection are prefixed with `Modrinth search: `, but a body that
  // cannot be parsed is not.
  const std::string missing = error_of(search_modpacks(catalogue, "", 0));
  EXPECT_TRUE(missing.starts_with("Modrinth search: HTTP status client error (404")) << missing;

  fake.http().clear_fault("GET", "/v2/search");
  fake.set_search_reply(Reply::text("<html>"));
  const std::string junk = error_of(search_modpacks(catalogue, "", 0));
  EXPECT_TRUE(junk.starts_with("error decoding response body: ")) << junk;

  Catalogue closed{catalogue.client, testing::closed_base()};
  EXPECT_TRUE(error_of(search_modpacks(closed, "", 0)).starts_with("Modrinth search: "));
}

struct ModrinthProjectVersions : ModrinthSearch {};

TEST_F(ModrinthProjectVersions, EveryElementBecomesFourTexts) {
  // Reading is lenient per element: a number or null where a text belongs becomes an empty text,
  // and an element that is no object still yields a row, so four go in and four come out.
  fake.set_versions_reply(
      "p", Reply::text(R"([{"id":"a","version_number":"1.0","version_type":"beta","date_published":"2024-01-02T03:04:05Z","x":1},)"
                       R"({"id":"b","version_number":2,"version_type":null},"text",7])"));
  auto got = run(project_versions(catalogue, "p", "datapack", ""));
  EXPECT_EQ(record::write_json(got),
            R"([{"id":"a","version_number":"1.0","version_type":"beta","date_published":"2024-01-02T03:04:05Z"},)"
            R"({"id":"b","version_number":"","version_type":"","date_published":""},)"
            R"({"id":"","version_number":"","version_type":"","date_published":""},)"
            R"({"id":"","version_number":"","version_type":"","date_published":""}])");
  EXPECT_EQ(fake.request_lines().at(0), "GET /v2/project/p/version?loaders=%5B%22datapack%22%5D&game_versions=%5B%22%22%5D");
}

TEST_F(ModrinthProjectVersions, KindsAndFailures) {
  // `modpack` is a kind for the browse search but not here.
  for (std::string kind : {"Mod", "modpack"})
    EXPECT_EQ(error_of(project_versions(catalogue, "p", kind, "1.21")), "Unknown content type.");
  EXPECT_EQ(fake.request_lines().size(), 0u);

  fake.add_version(test::fake_version("v1", "p", "release", {"1.21"}, {"iris"}));
  // The stored version carries the loader `iris`, which a shader query finds and a mod query does
  // not.
  EXPECT_EQ(run(project_versions(catalogue, "p", "shader", "1.21")).size(), 1u);
  EXPECT_EQ(run(project_versions(catalogue, "p", "mod", "1.21")).size(), 0u);

  const std::string missing = error_of(project_versions(catalogue, "nobody", "mod", "1.21"));
  EXPECT_TRUE(missing.starts_with("HTTP status client error (404")) << missing;

  // An object is valid JSON but not the list expected, so the whole reply fails, whereas odd
  // elements within a list are let through.
  fake.set_versions_reply("obj", Reply::text("{}"));
  EXPECT_TRUE(error_of(project_versions(catalogue, "obj", "mod", "1.21")).starts_with("error decoding response body: "));

  Catalogue closed{catalogue.client, testing::closed_base()};
  EXPECT_TRUE(error_of(project_versions(closed, "p", "mod", "1.21")).starts_with("GET " + closed.base + "/project/p/version: "));
}

}  // namespace
}  // namespace tw::modrinth
