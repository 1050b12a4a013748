/*
 * Runs the update check and the applying of its rows against a fake catalogue and an instance
 * folder in a temporary directory. `put` plants a file on disk and its identity in `meta`, which
 * stays in memory until a test writes it, and a check or job reads the record from the folder.
 * `newest` holds the look-up's answers, while `build` also hosts the new file's bytes so that a
 * row made from it can be downloaded. The applying tests go either through the two job tasks,
 * which load and save the record, or straight through apply_mod_update with a copy of `meta` to
 * compare afterwards.
 */
#include "content/updates.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "modrinth_test_support.hpp"
#include "content/apply_updates.hpp"
#include "content/backups.hpp"
#include "content/content_files.hpp"
#include "record/json_value.hpp"
#include "support/clock.hpp"
#include "support/digest.hpp"
#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;
using namespace modrinth::testing;
using test::fake_version;

struct ModUpdates : CatalogueInstanceTest {
  test::TempDir data;
  // Built from `data`, so it has to stay declared after it: members are initialised in declaration
  // order.
  fs::path folder = files::instance_dir(data.path(), "a");
  ModMetadataCache metadata;
  // The update look-up's answer per loader list, as the raw JSON map.
  std::map<std::string, nlohmann::json> newest;

  ModUpdates() {
    fs::create_directories(folder / "mods");
    // The handler looks in `newest` when a request arrives, so a test can fill the map after the
    // fixture is built.
    fake.http().route("POST", "/v2/version_files/update", [this](const test::RecordedRequest& r) {
      // Parsing without exceptions gives a discarded value for a malformed body; it is no object,
      // so the look-up falls through to the empty answer.
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      // The key is the compact dump of the loader array, so a test must spell it exactly, as
      // ["fabric"] without spaces.
      const std::string loaders = body.is_object() ? body.value("loaders", nlohmann::json()).dump() : "";
      auto it = newest.find(loaders);
      // The whole map is returned whatever hashes were asked for; a loader list with no entry gets
      // {}, which offers no build at all.
      return test::Reply::text(it == newest.end() ? "{}" : it->second.dump());
    });
  }
  modrinth::Catalogue catalogue() { return {modrinth::testing::test_client(), fake.api()}; }

  // A file on disk with a catalogue identity.
  std::string put(ContentKind kind, const std::string& file, const std::string& bytes, const std::string& project,
                  const std::string& version) {
    test::write_file(folder / std::string(kind_folder(kind)) / file, bytes);
    // The file keeps its name on disk, but a switched-off one is recorded without the suffix:
    // a-1.jar.disabled goes under mods/a-1.jar. The version serves as both id and number, and the
    // title "T " plus the project fixes the listing order.
    meta.content[content_key(kind, file)] = {project, version, version, "T " + project, "https://i/" + project,
                                             kind};
    // The look-up's answers are keyed by this digest, so tests use it to tie a build to the
    // planted file.
    return test::sha1_hex(bytes);
  }
  // A newer build of `project` with one file `name` holding `bytes`.
  nlohmann::json build(const std::string& id, const std::string& project, const std::string& name,
                       const std::string& bytes) {
    auto v = fake_version(id, project, "release", {"1.21.1"});
    // The hosted entry carries the url, filename and hashes that later tests read, overwrite or
    // erase.
    v["files"] = {fake.host_file(name, bytes)};
    return v;
  }
  std::vector<test::RecordedRequest> update_requests() const {
    std::vector<test::RecordedRequest> out;
    for (const auto& r : fake.requests())
      if (r.path == "/v2/version_files/update") out.push_back(r);
    return out;
  }
};

TEST_F(ModUpdates, OneRequestPerKindWithSortedKeysAndOnlyRealUpdates) {
  const std::string a = put(ContentKind::mod, "a-1.jar.disabled", "a one", "A", "A-1");
  const std::string b = put(ContentKind::mod, "b.jar", "b bytes", "B", "B-1");
  const std::string same = put(ContentKind::mod, "c.jar", "c bytes", "C", "C-1");
  const std::string frozen = put(ContentKind::mod, "f.jar", "f bytes", "F", "F-1");
  test::write_file(folder / "mods" / "loose.jar", "no identity");
  const std::string copy = put(ContentKind::mod, "z-copy.jar", "b bytes", "B", "B-0");
  // With its own title the copy sorts after "T C"; otherwise it would tie with b.jar on "T B" and
  // the expected order of digests would not be settled.
  meta.content["mods/z-copy.jar"].title = "T Z";
  const std::string pack = put(ContentKind::shader, "s.zip", "shader", "S", "S-1");
  meta.frozen = {"F"};
  instance::write_instance_meta(folder, meta);

  auto c_new = build("C-2", "C", "c-2.jar", "c bytes");  // another id, same bytes: not an update
  auto empty = fake_version("S-2", "S");                  // no files: offered all the same
  // F-2 is in the answer although f.jar's digest must not be sent, so a frozen project would show
  // up as a row if the check trusted the answer alone.
  newest[R"(["fabric"])"] = {{a, build("A-2", "A", "a-2.jar", "a two")},
                             {b, fake_version("B-1", "B")},
                             {same, c_new},
                             {frozen, build("F-2", "F", "f-2.jar", "f two")}};
  newest[R"(["iris"])"] = {{pack, empty}};

  const std::vector<ModUpdate> rows = run(check_instance_updates(catalogue(), pool, metadata, folder));
  const auto requests = update_requests();
  // One request is for the mods and one for the shader; no resource pack is planted, so none goes
  // out for that kind.
  ASSERT_EQ(requests.size(), 2u);
  // In listing order (by title), the copy's digest sent again.
  EXPECT_EQ(requests[0].body,
            R"({"algorithm":"sha1","game_versions":["1.21.1"],"hashes":[")" + a + R"(",")" + b + R"(",")" + same +
                R"(",")" + copy + R"("],"loaders":["fabric"]})");
  EXPECT_EQ(requests[1].body,
            R"({"algorithm":"sha1","game_versions":["1.21.1"],"hashes":[")" + pack + R"("],"loaders":["iris"]})");

  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(record::write_json(rows[0]),
            R"({"kind":"mod","file":"a-1.jar.disabled","title":"T A","current":"A-1","latest":"A-2"})");
  EXPECT_EQ(rows[0].version.id, "A-2");
  // The copy has the same bytes as b.jar but records another version.
  EXPECT_EQ(rows[1].file, "z-copy.jar");
  EXPECT_EQ(rows[1].latest, "B-1");
  EXPECT_EQ(rows[2].kind, ContentKind::shader);
  // The check lets a build without files through; applying such a row is what fails, with "update
  // has no file".
  EXPECT_TRUE(rows[2].version.files.empty());
}

// A frozen project is the only one at first, so there is no digest to ask about and no request.
// Once a pack is added, its look-up meets a 503, which must surface as an error: an empty list
// would read as everything being up to date.
TEST_F(ModUpdates, NothingToAskSendsNothingAndAFailedKindFailsTheCheck) {
  put(ContentKind::mod, "f.jar", "f bytes", "F", "F-1");
  meta.frozen = {"F"};
  instance::write_instance_meta(folder, meta);
  EXPECT_TRUE(run(check_instance_updates(catalogue(), pool, metadata, folder)).empty());
  EXPECT_TRUE(fake.requests().empty());

  put(ContentKind::resourcepack, "p.zip", "p", "P", "P-1");
  instance::write_instance_meta(folder, meta);
  fake.http().fault("POST", "/v2/version_files/update", test::Fault::status(503));
  EXPECT_NE(error_of(check_instance_updates(catalogue(), pool, metadata, folder)).find("503"), std::string::npos);
}

// ---- applying ----

struct ApplyUpdates : ModUpdates {
  instance::RecordLocks locks;
  // Backup ids and times come from this clock, which is what lets the expected JSON spell out
  // mods-1700000000000.
  test::ManualClock clock{1'700'000'000'000};

  ModUpdate row(const std::string& file, const std::string& title, const std::string& from, nlohmann::json v,
                ContentKind kind = ContentKind::mod) {
    // The version goes through its JSON text and the record reader, so a row holds what a parsed
    // catalogue answer would hold.
    return {kind, file, title, from, v.value("version_number", ""), record::read_json<modrinth::Version>(v.dump())};
  }
  // The job names only the data folder and the instance, so `meta` must be written to disk before
  // the job runs.
  UpdateJob job(std::vector<ModUpdate> rows) {
    return {modrinth::testing::test_client(), data.path(), "a", std::move(rows)};
  }
};

TEST_F(ApplyUpdates, UpdateAllGoesOnPastAFailedRowAndReportsEachInByteOrder) {
  put(ContentKind::mod, "a-1.jar.disabled", "a one", "A", "A-1");
  put(ContentKind::mod, "b-1.jar", "b one", "B", "B-1");
  put(ContentKind::mod, "c.jar", "c one", "C", "C-1");
  // c.jar keeps its name through the update, so this old digest would go on standing for the new
  // bytes if the entry were not dropped.
  meta.hash_cache["mods/c.jar"] = {5, 1, "old"};
  instance::write_instance_meta(folder, meta);
  auto b2 = build("B-2", "B", "b-2.jar", "b two");
  // Set after `build` has hosted the file, so that the 404 takes the place of the good download.
  fake.http().route("GET", "/files/b-2.jar", test::Reply::text("gone", 404));
  std::vector<ModUpdate> rows{row("a-1.jar.disabled", "Alpha", "A-1", build("A-2", "A", "a-2.jar", "a two")),
                              row("b-1.jar", "Beta", "B-1", b2),
                              row("c.jar", "Gamma", "C-1", build("C-2", "C", "c.jar", "c two"))};

  auto progress = std::make_shared<report::JobProgress>();
  const UpdateAllResult result = run(update_all_task(job(rows), pool, locks, progress, clock));
  const std::string b_url = b2["files"][0]["url"].get<std::string>();
  // The 15 bytes are three files of five, "a one", "b one" and "c one", saved before any row is
  // applied. The x delimiter is needed because the text itself holds a parenthesis followed by a
  // quote, which would end a plain raw string.
  const std::string golden =
      R"({"backup":{"at_ms":1700000000000,"bytes":15,"files":3,"id":"mods-1700000000000",)"
      R"("reason":"Before updating 3 items"},"failed":[{"error":"download failed: )" +
      b_url + R"(: HTTP status client error (404 Not Found) for url ()" + b_url + R"x()","title":"Beta"}],)x"
      R"("instance_id":"a","updated":[{"from":"A-1","title":"Alpha","to":"A-2"},)"
      R"({"from":"C-1","title":"Gamma","to":"C-2"}]})";
  EXPECT_EQ(record::write_json(result), golden);

  EXPECT_EQ(test::read_file(folder / "mods" / "a-2.jar.disabled"), "a two");
  EXPECT_FALSE(fs::exists(folder / "mods" / "a-1.jar.disabled"));
  EXPECT_FALSE(fs::exists(folder / "mods" / "a-2.jar"));
  EXPECT_EQ(test::read_file(folder / "mods" / "b-1.jar"), "b one");
  EXPECT_EQ(test::read_file(folder / "mods" / "c.jar"), "c two");

  const instance::InstanceMeta m = instance::read_instance_meta(folder);
  EXPECT_FALSE(m.content.contains("mods/a-1.jar"));
  // The title is the row's "Alpha" in place of the recorded "T A", while the link is carried over
  // from the old entry.
  EXPECT_EQ(m.content.at("mods/a-2.jar"),
            (instance::ContentRef{"A", "A-2", "A-2", "Alpha", "https://i/A", ContentKind::mod}));
  EXPECT_EQ(m.content.at("mods/b-1.jar").version_id, "B-1");
  EXPECT_EQ(m.content.at("mods/c.jar").version_id, "C-2");
  EXPECT_FALSE(m.hash_cache.contains("mods/c.jar"));
  // One backup covers the whole run, not one for each row.
  ASSERT_EQ(m.mods_backups.size(), 1u);
  EXPECT_EQ(test::read_file(backups_dir(folder) / m.mods_backups[0].id / "mods" / "a-1.jar.disabled"), "a one");
}

// Old and new build share the file name and the record key mods/a.jar, so removing the old file
// must not take the new one with it.
TEST_F(ApplyUpdates, ASwitchedOffFileKeepsItsNameWhenTheNewBuildHasTheSameName) {
  put(ContentKind::mod, "a.jar.disabled", "a one", "A", "A-1");
  instance::write_instance_meta(folder, meta);
  auto progress = std::make_shared<report::JobProgress>();
  run(apply_updates_task(job({row("a.jar.disabled", "Alpha", "A-1", build("A-2", "A", "a.jar", "a two"))}), pool,
                         locks, progress));
  EXPECT_EQ(test::read_file(folder / "mods" / "a.jar.disabled"), "a two");
  EXPECT_FALSE(fs::exists(folder / "mods" / "a.jar"));
  EXPECT_EQ(instance::read_instance_meta(folder).content.at("mods/a.jar").version_id, "A-2");
}

// A stale copy under the new build's switched-off name must not leave the
// new build switched on: the update's own switch-off replaces it.
TEST_F(ApplyUpdates, ASwitchedOffFileStaysOffWhenItsNewNameIsAlreadyTakenSwitchedOff) {
  put(ContentKind::mod, "a-1.jar.disabled", "a one", "A", "A-1");
  // Written without `put`, so no project owns the stale file; one recorded for another project
  // would have the update refused.
  test::write_file(folder / "mods" / "a-2.jar.disabled", "stale a two");
  instance::write_instance_meta(folder, meta);
  auto progress = std::make_shared<report::JobProgress>();
  const UpdateAllResult result =
      run(update_all_task(job({row("a-1.jar.disabled", "Alpha", "A-1", build("A-2", "A", "a-2.jar", "a two"))}),
                          pool, locks, progress, clock));
  // This task lists a row's error instead of throwing it, so a failed switch-off would show only
  // here.
  EXPECT_TRUE(result.failed.empty());
  ASSERT_EQ(result.updated.size(), 1u);
  EXPECT_EQ(test::read_file(folder / "mods" / "a-2.jar.disabled"), "a two");
  EXPECT_FALSE(fs::exists(folder / "mods" / "a-2.jar"));
  EXPECT_FALSE(fs::exists(folder / "mods" / "a-1.jar.disabled"));
  const instance::InstanceMeta m = instance::read_instance_meta(folder);
  EXPECT_FALSE(m.content.contains("mods/a-1.jar"));
  EXPECT_EQ(m.content.at("mods/a-2.jar").version_id, "A-2");
}

// A new build named like another project's file would overwrite that file
// and take over its record: refused before anything is fetched or removed.
TEST_F(ApplyUpdates, ANewNameThatIsAnotherProjectsFileIsRefusedBeforeTheDownload) {
  // B's file is recorded as mods/b.jar whether it is on or off, so both spellings must clash with
  // the new b.jar, whatever the state of A's old file.
  for (const char* held : {"b.jar", "b.jar.disabled"}) {
    for (const char* old : {"a-1.jar", "a-1.jar.disabled"}) {
      SCOPED_TRACE(std::string(held) + " " + old);
      fs::remove_all(folder / "mods");
      meta.content.clear();
      put(ContentKind::mod, old, "a one", "A", "A-1");
      put(ContentKind::mod, held, "b one", "B", "B-1");
      // The update works on this copy, so comparing it with `meta` afterwards shows that a refusal
      // left no half-made change in the record.
      instance::InstanceMeta copy = meta;
      report::JobProgress progress;
      EXPECT_EQ(error_of(apply_mod_update(modrinth::testing::test_client(), pool, locks, "a", folder, copy,
                                          row(old, "Alpha", "A-1", build("A-2", "A", "b.jar", "a two")), progress)),
                "The projects B and A both install mods/b.jar; only one of them can be in the instance.");
      EXPECT_EQ(copy, meta);
      EXPECT_EQ(test::read_file(folder / "mods" / held), "b one");
      EXPECT_EQ(test::read_file(folder / "mods" / old), "a one");
    }
  }
  // The request log runs over all four rounds, so one pass at the end covers them all.
  for (const auto& line : fake.request_lines()) EXPECT_FALSE(line.starts_with("GET /files/")) << line;
}

// A folder under the switched-off name could not be replaced after the
// download: the update is refused before it.
TEST_F(ApplyUpdates, AFolderUnderTheSwitchedOffNameIsRefusedBeforeTheDownload) {
  put(ContentKind::mod, "a-1.jar.disabled", "a one", "A", "A-1");
  // A rename can replace a file but cannot put a file over a directory, so even the replacing
  // switch-off would fail here.
  fs::create_directories(folder / "mods" / "a-2.jar.disabled");
  instance::InstanceMeta copy = meta;
  report::JobProgress progress;
  EXPECT_EQ(error_of(apply_mod_update(modrinth::testing::test_client(), pool, locks, "a", folder, copy,
                                      row("a-1.jar.disabled", "Alpha", "A-1", build("A-2", "A", "a-2.jar", "a two")),
                                      progress)),
            "A folder named a-2.jar.disabled is in the way; remove it first.");
  EXPECT_EQ(copy, meta);
  EXPECT_EQ(test::read_file(folder / "mods" / "a-1.jar.disabled"), "a one");
  EXPECT_FALSE(fs::exists(folder / "mods" / "a-2.jar"));
  for (const auto& line : fake.request_lines()) EXPECT_FALSE(line.starts_with("GET /files/")) << line;
}

TEST_F(ApplyUpdates, RowsThatCannotBeAppliedSayWhyAndFetchNothing) {
  // No w.jar is planted: each refusal comes from the new build's own data, whatever the state of
  // the old file.
  auto no_sha512 = build("X-2", "X", "x-2.jar", "x");
  no_sha512["files"][0]["hashes"].erase("sha512");
  auto bad_name = build("Y-2", "Y", "y.jar", "y");
  // Taken as it stands, this name would lead out of mods/ into the instance folder.
  bad_name["files"][0]["filename"] = "../y.jar";
  const std::vector<std::pair<nlohmann::json, std::string>> cases{
      {fake_version("W-2", "W"), "update has no file"},
      {bad_name, "bad file name: ../y.jar"},
      {no_sha512, "update file has no sha512"},
  };
  for (const auto& [version, error] : cases) {
    report::JobProgress progress;
    instance::InstanceMeta copy = meta;
    EXPECT_EQ(error_of(apply_mod_update(modrinth::testing::test_client(), pool, locks, "a", folder, copy,
                                        row("w.jar", "W", "1", version), progress)),
              error);
    EXPECT_EQ(copy, meta);
  }
  for (const auto& line : fake.request_lines()) EXPECT_FALSE(line.starts_with("GET /files/")) << line;
}

// The second row has no file and ends the job with its error, so the third, which could be
// downloaded, is never reached.
TEST_F(ApplyUpdates, ApplyUpdatesStopsAtTheFirstFailureAndKeepsTheRowsDoneBefore) {
  put(ContentKind::mod, "a-1.jar", "a one", "A", "A-1");
  put(ContentKind::mod, "b-1.jar", "b one", "B", "B-1");
  instance::write_instance_meta(folder, meta);
  std::vector<ModUpdate> rows{row("a-1.jar", "Alpha", "A-1", build("A-2", "A", "a-2.jar", "a two")),
                              row("b-1.jar", "Beta", "B-1", fake_version("B-2", "B")),
                              row("c.jar", "Gamma", "C-1", build("C-2", "C", "c-2.jar", "c two"))};
  auto progress = std::make_shared<report::JobProgress>();
  EXPECT_EQ(error_of(apply_updates_task(job(rows), pool, locks, progress)), "update has no file");
  EXPECT_EQ(test::read_file(folder / "mods" / "a-2.jar"), "a two");
  EXPECT_FALSE(fs::exists(folder / "mods" / "c-2.jar"));
  const instance::InstanceMeta m = instance::read_instance_meta(folder);
  // The first row's change is in the record on disk although the job failed; otherwise a-2.jar
  // would lie in the folder with no identity.
  EXPECT_TRUE(m.content.contains("mods/a-2.jar"));
  EXPECT_FALSE(m.content.contains("mods/a-1.jar"));
  // Unlike the update-all task, this one makes no backup first.
  EXPECT_TRUE(m.mods_backups.empty());
}

}  // namespace
}  // namespace tw::content
