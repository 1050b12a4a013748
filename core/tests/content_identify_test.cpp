/*
 * Checks how the files of an instance are matched to catalogue projects by their SHA-1 digests and
 * stored in the instance record. The fixture writes one instance to a temporary data folder and
 * serves a fake catalogue that hosts the same jar bytes the tests put on disk. A call first sends
 * the digests of files not yet known, then asks for the projects behind the matches, then writes
 * the record; the tests read back both the requests and the stored file.
 */
#include "content/identify.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "files/data_dir.hpp"
#include "http/client.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/fake_modrinth.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;
using test::fake_project;
using test::fake_version;

// Instance "a" of a data folder, its files identified on a local catalogue.
struct ContentIdentify : ::testing::Test {
  test::TempDir data;
  test::FakeModrinth fake;
  asio::thread_pool pool{2};
  instance::RecordLocks locks;
  ModMetadataCache metadata;
  http::HttpClient client = http::http_client();
  fs::path folder = files::instance_dir(data.path(), "a");
  // The same bytes are hosted by the catalogue and written to `mods`, so the digests agree. The
  // jar's own title, "Sodium", differs from the catalogue's "Sodium Catalogue", which shows where
  // a stored title came from.
  std::string sodium_jar = test::JarBuilder("sodium", "0.6.0").name("Sodium").bytes();

  ContentIdentify() {
    fs::create_directories(folder);
    auto m = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
    m.created_ms = 1;
    instance::write_instance_meta(folder, m);
    fake.add_project(fake_project("SODIUM", "sodium", "mod", "Sodium Catalogue"));
    auto v = fake_version("S-1", "SODIUM");
    v["files"] = {fake.host_file("sodium.jar", sodium_jar)};
    fake.add_version(v);
  }
  // Waits for the pool's work while the members still exist. `metadata` and `locks` are declared
  // after the pool and so are destroyed before it; a task still running then could touch them.
  ~ContentIdentify() override { pool.join(); }

  asio::awaitable<std::uint64_t> identify_call(std::string id = "a") {
    return identify_instance_content(modrinth::Catalogue{client, fake.api()}, pool, metadata, locks, data.path(),
                                     std::move(id));
  }
  std::uint64_t identify(std::string id = "a") { return test::run_awaitable(identify_call(std::move(id))); }
  // Reads the record from disk, so the tests see what was really stored.
  instance::InstanceMeta meta() const { return instance::read_instance_meta(folder); }
  std::vector<test::RecordedRequest> catalogue_requests() const { return fake.requests(); }
};

TEST_F(ContentIdentify, CopiesAreSentAsOftenAsTheyOccurAndBothAreIdentified) {
  test::write_file(folder / "mods" / "a-sodium.jar", sodium_jar);
  test::write_file(folder / "mods" / "b-sodium.jar.disabled", sodium_jar);
  test::write_file(folder / "mods" / "unknown.jar", "not on the catalogue");
  EXPECT_EQ(identify(), 2u);

  const auto requests = catalogue_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "POST /v2/version_files");
  const std::string s = test::sha1_hex(sodium_jar);
  // The listing is sorted by title: the two copies read "Sodium", the other file its name.
  EXPECT_EQ(requests[0].body, R"({"algorithm":"sha1","hashes":[")" + s + R"(",")" + s + R"(",")" +
                                  test::sha1_hex("not on the catalogue") + R"("]})");
  // The decoded query is ["SODIUM"]: the project is asked for once although two files matched it.
  EXPECT_EQ(requests[1].target, "/v2/projects?ids=%5B%22SODIUM%22%5D");

  const auto m = meta();
  // The unmatched file gets no content entry, but its digest is cached with the other two, hence 3
  // below. The switched-off copy is stored under its name without ".disabled".
  ASSERT_EQ(m.content.size(), 2u);
  const instance::ContentRef want{"SODIUM", "S-1", "S-1", "Sodium Catalogue", std::nullopt, ContentKind::mod};
  EXPECT_EQ(m.content.at("mods/a-sodium.jar"), want);
  EXPECT_EQ(m.content.at("mods/b-sodium.jar"), want);
  EXPECT_EQ(m.hash_cache.size(), 3u);

  // Everything left has no match: the same request again, nothing to write.
  fake.clear_requests();
  const std::string before = test::read_file(folder / "tarnwick.json");
  EXPECT_EQ(identify(), 0u);
  EXPECT_EQ(catalogue_requests().size(), 1u);
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), before);

  // Every file known: no request at all.
  fs::remove(folder / "mods" / "unknown.jar");
  fake.clear_requests();
  EXPECT_EQ(identify(), 0u);
  EXPECT_TRUE(catalogue_requests().empty());
}

// A folder pack has no digest: nothing of it goes to the catalogue.
TEST_F(ContentIdentify, AFolderPackIsNeverLookedUp) {
  test::write_file(folder / "resourcepacks" / "Faithful" / "pack.mcmeta", "{}");
  EXPECT_EQ(identify(), 0u);
  EXPECT_TRUE(catalogue_requests().empty());
}

// Without project data the stored title falls back to the listing's: "Sodium" from the jar, "pack"
// from the file name. The kind then follows the folder, so pack.zip in `shaderpacks` becomes a
// shader.
TEST_F(ContentIdentify, AFailedProjectLookUpKeepsTheListingsTitlesAndTheFoldersKind) {
  fake.http().fault("GET", "/v2/projects", test::Fault::status(500));
  auto pack = fake_version("P-1", "PACK");
  pack["files"] = {fake.host_file("pack.zip", "pack bytes")};
  fake.add_version(pack);
  test::write_file(folder / "mods" / "s.jar", sodium_jar);
  test::write_file(folder / "shaderpacks" / "pack.zip", "pack bytes");
  EXPECT_EQ(identify(), 2u);
  const auto m = meta();
  EXPECT_EQ(m.content.at("mods/s.jar"),
            (instance::ContentRef{"SODIUM", "S-1", "S-1", "Sodium", std::nullopt, ContentKind::mod}));
  EXPECT_EQ(m.content.at("shaderpacks/pack.zip"),
            (instance::ContentRef{"PACK", "P-1", "P-1", "pack", std::nullopt, ContentKind::shader}));
}

TEST_F(ContentIdentify, AFailedDigestLookUpStoresNothing) {
  fake.http().fault("POST", "/v2/version_files", test::Fault::status(502));
  test::write_file(folder / "mods" / "s.jar", sodium_jar);
  const std::string before = test::read_file(folder / "tarnwick.json");
  // The status must reach the caller as an error. A return of 0 would look the same as finding no
  // matches.
  EXPECT_NE(test::thrown_error([&] { identify(); }).text().find("502"), std::string::npos);
  EXPECT_EQ(test::read_file(folder / "tarnwick.json"), before);
  test::thrown_error([&] { identify("nobody"); });
}

}  // namespace
}  // namespace tw::content
