/*
 * Installs projects from a fake catalogue into a temporary instance folder and checks three things
 * that must agree afterwards: the files, the entries in `meta.content` and the remembered digests.
 * Projects and versions are registered with the fake first; `install` then resolves the wanted
 * names with their required dependencies, checks the file entries, and downloads last. That order
 * is why the refusals tested here leave no new file behind. The final tests cover the naming and
 * removal helpers that the record's keys depend on.
 */
#include "content/catalogue_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "instance/meta.hpp"
#include "content/content_files.hpp"
#include "content/inventory.hpp"
#include "modrinth_test_support.hpp"
#include "record/json_value.hpp"
#include "support/digest.hpp"
#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;
using namespace modrinth::testing;
using test::fake_dependency;
using test::fake_project;
using test::fake_version;

struct CatalogueInstall : CatalogueInstanceTest {
  test::TempDir dir;
  report::JobProgress progress;

  // A project with one release for 1.21.1 whose file holds `bytes`.
  nlohmann::json add_mod(const std::string& id, const std::string& slug, const std::string& bytes,
                         std::vector<nlohmann::json> deps = {}, const std::string& type = "mod") {
    auto project = fake_project(id, slug, type, "Title " + slug);
    project["icon_url"] = "https://icons/" + slug + ".png";
    fake.add_project(project);
    // The version id is the project id with `-v1`, and tests use it for pinned dependencies and
    // for `version:` requests.
    auto v = fake_version(id + "-v1", id, "release", {"1.21.1"},
                          {type == "resourcepack" ? "minecraft" : "fabric"});
    v["files"] = {fake.host_file(slug + ".jar", bytes)};
    v["dependencies"] = deps;
    fake.add_version(v);
    // Returned so that a test can alter the version and serve it through `set_versions_reply` in
    // place of the one stored here.
    return v;
  }

  // The result lists the wanted names that could not be resolved. In strict mode such a failure is
  // thrown instead, so there the list is empty.
  asio::awaitable<std::vector<std::string>> install(std::vector<std::string> wanted, bool tolerant,
                                                    ContentKind kind = ContentKind::mod) {
    modrinth::Catalogue catalogue{modrinth::testing::test_client(), fake.api()};
    return install_modrinth_content(catalogue, pool, dir.path(), std::move(wanted), meta, progress, kind, tolerant);
  }
};

TEST_F(CatalogueInstall, ModAndRequiredDependencyAreDownloadedAndRecorded) {
  add_mod("LIB", "lib", "lib bytes");
  // `OPT` is unknown to the fake, so following the optional dependency would fail the call. The
  // total of 2 below counts `mod.jar` and `lib.jar`.
  add_mod("MOD", "mod", "mod bytes", {fake_dependency("LIB"), fake_dependency("OPT", "optional")});
  EXPECT_EQ(run(install({"mod"}, false)), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(dir / "mods" / "mod.jar"), "mod bytes");
  EXPECT_EQ(test::read_file(dir / "mods" / "lib.jar"), "lib bytes");
  ASSERT_EQ(meta.content.size(), 2u);
  const auto& ref = meta.content.at("mods/mod.jar");
  EXPECT_EQ(ref.project_id, "MOD");
  EXPECT_EQ(ref.version_id, "MOD-v1");
  EXPECT_EQ(ref.version_number, "MOD-v1");
  EXPECT_EQ(ref.title, "Title mod");
  EXPECT_EQ(ref.icon_url, std::optional<std::string>("https://icons/mod.png"));
  EXPECT_EQ(ref.kind, ContentKind::mod);
  EXPECT_EQ(meta.content.at("mods/lib.jar").project_id, "LIB");
  EXPECT_EQ(progress.stage(), "Downloading content");
  EXPECT_EQ(progress.total.load(), 2u);
}

TEST_F(CatalogueInstall, TheCataloguesDigestIsRememberedSoTheNextListingReadsNoFile) {
  add_mod("MOD", "mod", "mod bytes");
  EXPECT_EQ(run(install({"mod"}, false)), std::vector<std::string>{});
  const auto cached = meta.hash_cache.find("mods/mod.jar");
  ASSERT_NE(cached, meta.hash_cache.end());
  EXPECT_EQ(cached->second.sha1, test::sha1_hex("mod bytes"));
  EXPECT_EQ(cached->second.size, 9u);
  // The listing finds every digest it needs, so it has nothing new to keep
  // (and the record is not written again).
  const auto before = meta.hash_cache;
  ModMetadataCache metadata;
  const auto rows = list_instance_content(metadata, dir.path(), meta);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sha1, test::sha1_hex("mod bytes"));
  EXPECT_EQ(meta.hash_cache, before);
}

TEST_F(CatalogueInstall, ProjectsOnRecordAreLeftOut) {
  add_mod("LIB", "lib", "lib bytes");
  add_mod("MOD", "mod", "mod bytes", {fake_dependency("LIB")});
  // `LIB` is on record under another file name and is switched off, and still counts as installed:
  // the key leaves out `.disabled`, and the project id decides. That holds for `lib` asked for by
  // name as well as for the dependency of `mod`.
  meta.content["mods/old-lib.jar"] = {"LIB", "x", "x", "Lib", std::nullopt, ContentKind::mod};
  test::write_file(dir / "mods" / "old-lib.jar.disabled", "old lib");
  EXPECT_EQ(run(install({"mod", "lib"}, false)), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir / "mods" / "mod.jar"));
  EXPECT_FALSE(fs::exists(dir / "mods" / "lib.jar"));
  EXPECT_EQ(meta.content.size(), 2u);
}

// A record whose file was trashed or deleted by hand is no install: asking
// again brings the file back (and a dependency whose file is gone too).
TEST_F(CatalogueInstall, ARecordWhoseFileIsGoneIsInstalledAgain) {
  add_mod("LIB", "lib", "lib bytes");
  add_mod("MOD", "mod", "mod bytes", {fake_dependency("LIB")});
  // Both entries name files that were never written, which makes them stale. The empty icon here
  // lets the check below tell a fresh entry from the old one.
  meta.content["mods/mod.jar"] = {"MOD", "MOD-v1", "MOD-v1", "Title mod", std::nullopt, ContentKind::mod};
  meta.content["mods/old-lib.jar"] = {"LIB", "x", "x", "Lib", std::nullopt, ContentKind::mod};
  EXPECT_EQ(run(install({"mod"}, false)), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(dir / "mods" / "mod.jar"), "mod bytes");
  EXPECT_EQ(test::read_file(dir / "mods" / "lib.jar"), "lib bytes");
  EXPECT_EQ(meta.content.at("mods/mod.jar").icon_url, std::optional<std::string>("https://icons/mod.png"));
  // The new file has a different name, so its key does not replace the stale one; that entry has
  // to be erased on its own.
  EXPECT_EQ(meta.content.at("mods/lib.jar").project_id, "LIB");
  EXPECT_FALSE(meta.content.contains("mods/old-lib.jar"));  // it named nothing any more
  EXPECT_EQ(meta.content.size(), 2u);
  EXPECT_EQ(progress.total.load(), 2u);
}

TEST_F(CatalogueInstall, TolerantModeReturnsWhatDidNotResolveAndInstallsTheRest) {
  add_mod("SHARED", "shared", "shared bytes");
  add_mod("A", "a", "a bytes", {fake_dependency("SHARED")});
  add_mod("B", "b", "b bytes", {fake_dependency("SHARED")});
  add_mod("C", "c", "c bytes", {fake_dependency("MISSING")});
  // Four names are wanted and two fail: `nowhere` is no project, and `c` is given back because its
  // dependency `MISSING` is unknown, though `C` itself exists. The result keeps the order of the
  // request and names `c`, not `MISSING`.
  EXPECT_EQ(run(install({"a", "nowhere", "c", "b"}, true)), (std::vector<std::string>{"nowhere", "c"}));
  for (const char* f : {"a.jar", "b.jar", "shared.jar"}) EXPECT_TRUE(fs::exists(dir / "mods" / f)) << f;
  EXPECT_FALSE(fs::exists(dir / "mods" / "c.jar"));
  EXPECT_EQ(meta.content.size(), 3u);
  EXPECT_EQ(progress.total.load(), 3u);  // the shared dependency once

  // Without the tolerant mode the same failure fails the whole call first.
  meta.content.clear();
  // Files and records of the first part are removed together, or `a` would count as installed and
  // the folder check below would prove nothing.
  fs::remove_all(dir / "mods");
  EXPECT_EQ(error_of(install({"a", "c"}, false)).rfind("Modrinth project MISSING: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir / "mods"));
  EXPECT_TRUE(meta.content.empty());
}

TEST_F(CatalogueInstall, FilesAreCheckedBeforeAnythingIsFetched) {
  struct Case {
    const char* name;
    nlohmann::json files;
    std::string error;
  };
  auto unhashed = fake.host_file("plain.jar", "x");
  unhashed["hashes"].erase("sha512");
  auto bad_name = fake.host_file("ok.jar", "x");
  bad_name["filename"] = "../evil.jar";
  const Case cases[] = {
      {"no files", nlohmann::json::array(), "Modrinth version P-v1 has no files"},
      {"no sha512", {unhashed}, "plain.jar has no sha512"},
      {"unsafe name", {bad_name}, "bad file name: ../evil.jar"},
  };
  fake.add_project(fake_project("P", "p"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = fake_version("P-v1", "P", "release", {"1.21.1"});
    v["files"] = c.files;
    fake.set_versions_reply("p", test::Reply{200, {}, nlohmann::json::array({v}).dump()});
    // Tolerant mode does not excuse a fault in the file entry of a version that was found: the
    // call throws instead of returning `p`.
    EXPECT_EQ(error_of(install({"p"}, true)), c.error);
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.jar"));
  }
}

// A share or pack may declare files larger than the disk: nothing of them is
// fetched.
TEST_F(CatalogueInstall, FilesLargerThanTheFreeSpaceAreRefusedBeforeDownloading) {
  auto v = add_mod("BIG", "big", "big bytes");
  // 2^62 bytes divided by 2^30 gives 2^32, the 4294967296.0 GB of the message. The free space that
  // follows depends on the machine, so only the start of the text is compared.
  v["files"][0]["size"] = 1ull << 62;
  fake.set_versions_reply("big", test::Reply{200, {}, nlohmann::json::array({v}).dump()});
  fake.clear_requests();
  EXPECT_EQ(error_of(install({"big"}, false)).rfind("These files need 4294967296.0 GB, but only ", 0), 0u);
  // Looking up the project does send requests, so the check is that none of them asked for the
  // jar.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.path.find("big.jar"), std::string::npos) << r.path;
  EXPECT_FALSE(fs::exists(dir / "mods" / "big.jar"));
}

TEST_F(CatalogueInstall, PlacementFollowsTheProjectType) {
  add_mod("RP", "pack", "pack bytes", {}, "resourcepack");
  // The dependency pins version `RP-v1`, and `version:MOD-v1` asks for a version instead of a
  // project. `install` is called for mods, yet the pack goes to `resourcepacks`: the type of the
  // project decides on folder, key and kind.
  add_mod("MOD", "mod", "mod bytes", {fake_dependency("RP", "required", "RP-v1")});
  EXPECT_EQ(run(install({"version:MOD-v1"}, false)), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(dir / "mods" / "mod.jar"), "mod bytes");
  EXPECT_EQ(test::read_file(dir / "resourcepacks" / "pack.jar"), "pack bytes");
  EXPECT_EQ(meta.content.at("resourcepacks/pack.jar").kind, ContentKind::resourcepack);
}

// Two projects whose files share one name would overwrite each other, and the
// record would name only one of them.
TEST_F(CatalogueInstall, TwoProjectsForOneFileNameFailBeforeAnythingIsFetched) {
  add_mod("LIB", "lib", "lib bytes");
  auto mod = add_mod("MOD", "mod", "mod bytes", {fake_dependency("LIB")});
  // Hosted as `clash.jar` so that its bytes are held apart from those of `lib.jar`; only the
  // reported name collides.
  auto clash = fake.host_file("clash.jar", "other bytes");
  clash["filename"] = "lib.jar";
  mod["files"] = {clash};
  fake.set_versions_reply("mod", test::Reply{200, {}, nlohmann::json::array({mod}).dump()});
  EXPECT_EQ(error_of(install({"mod"}, false)),
            "The projects MOD and LIB both install mods/lib.jar; only one of them can be in the instance.");
  EXPECT_FALSE(fs::exists(dir / "mods" / "lib.jar"));

  // The same against a file another project already has on record, on or off.
  for (const char* held : {"lib.jar", "lib.jar.disabled"}) {
    SCOPED_TRACE(held);
    fs::remove_all(dir / "mods");
    test::write_file(dir / "mods" / held, "old bytes");
    meta.content.clear();
    // The key is the same for both forms, since `.disabled` is not part of it. The message names
    // the owner on record first, then the newcomer.
    meta.content["mods/lib.jar"] = {"OLD", "x", "x", "Old", std::nullopt, ContentKind::mod};
    EXPECT_EQ(error_of(install({"lib"}, false)),
              "The projects OLD and LIB both install mods/lib.jar; only one of them can be in the instance.");
    EXPECT_EQ(test::read_file(dir / "mods" / held), "old bytes");
    EXPECT_EQ(meta.content.at("mods/lib.jar").project_id, "OLD");
  }

  // A record whose file is gone holds the name against nobody.
  fs::remove_all(dir / "mods");
  // The entry for `OLD` is still there from the loop; with its file gone the key passes to `LIB`.
  EXPECT_EQ(run(install({"lib"}, false)), std::vector<std::string>{});
  EXPECT_EQ(test::read_file(dir / "mods" / "lib.jar"), "lib bytes");
  EXPECT_EQ(meta.content.at("mods/lib.jar").project_id, "LIB");
}

TEST(ContentFiles, NamesAndKeys) {
  // Just the exact names `.` and `..` are refused for their dots, so `...` passes below, as do
  // blanks and UTF-8 letters.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:x"})
    EXPECT_EQ(modrinth::testing::error_of_call([&] { check_file_name(bad); }), std::string("bad file name: ") + bad);
  // A control character is shown escaped, never as itself.
  EXPECT_EQ(modrinth::testing::error_of_call([&] { check_file_name("a\nb"); }), "bad file name: a\\x0ab");
  for (const char* good : {"...", "my mod.jar", "\xC3\xA9.jar"})
    EXPECT_EQ(modrinth::testing::error_of_call([&] { check_file_name(good); }), "no error");
  // Switching a file on or off must not change its key, so the suffix is cut off when the key is
  // built.
  EXPECT_EQ(content_key(ContentKind::shader, "x.zip.disabled"), "shaderpacks/x.zip");
  EXPECT_EQ(content_key(ContentKind::mod, "x.jar"), "mods/x.jar");
}

TEST(ContentFiles, RemovalForgetsBothEntriesOnlyWhenTheFileGoes) {
  test::TempDir dir;
  auto meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
  meta.content["mods/x.jar"] = {"X", "v", "1", "X", std::nullopt, ContentKind::mod};
  meta.hash_cache["mods/x.jar"] = {1, 2, "abc"};
  test::write_file(dir / "mods" / "x.jar.disabled", "x");
  // The name has to be the one on disk, suffix included: `x.jar` is not found while the file is
  // `x.jar.disabled`. Both names lead to the key `mods/x.jar`, so erasing the entry before the
  // file was removed would lose the identity of a file that is still there.
  EXPECT_EQ(modrinth::testing::error_of_call([&] { remove_content_file(dir.path(), meta, ContentKind::mod, "x.jar"); }),
            "remove x.jar: No such file or directory");
  EXPECT_EQ(meta.content.size(), 1u);
  remove_content_file(dir.path(), meta, ContentKind::mod, "x.jar.disabled");
  EXPECT_FALSE(fs::exists(dir / "mods" / "x.jar.disabled"));
  EXPECT_TRUE(meta.content.empty());
  EXPECT_TRUE(meta.hash_cache.empty());
}

}  // namespace
}  // namespace tw::content
