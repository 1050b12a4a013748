/*
 * Checks a scan of a mods folder for jars that cannot be read as archives, and a whole repair run
 * against a local fake server. The scan tests build small folders of good, broken and odd entries
 * and compare the names returned. The repair test stores an instance record, then swaps the
 * content installer for a scripted one that changes the stored record and the sync's own record
 * during the same run. Reading the record back afterwards shows how the two sets of changes were
 * merged.
 */
#include "setup/repair.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "java/download.hpp"
#include "support/creation_fakes.hpp"
#include "support/env.hpp"
#include "instance_test_support.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace tw::setup {
namespace {

namespace fs = std::filesystem;

TEST(DamagedModJars, ListsWhatDoesNotReadAsAnArchiveInListingOrder) {
  test::TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods);
  test::JarBuilder("good", "1.0").write(mods / "good.jar");
  const std::string whole = test::JarBuilder("cut", "1.0").bytes();
  // A zip without a trailing comment ends in a 22-byte end record, so dropping 30 bytes takes that
  // record and the last 8 bytes of the directory before it.
  test::write_file(mods / "cut.jar", whole.substr(0, whole.size() - 30));  // central directory cut short
  test::write_file(mods / "empty.jar", "");
  // The text is longer than a minimal 22-byte end record, so the size alone does not rule it out
  // as a zip.
  test::write_file(mods / "notes.jar", "just some text, long enough to look for an end record in");
  fs::create_directories(mods / "folder.jar");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((mods / "pipe.jar").c_str(), 0600), 0);  // must not block the scan
  // Links are judged by their target: this one reaches a good jar and is not reported, while the
  // dangling one below is.
  fs::create_symlink(mods / "good.jar", mods / "link.jar");
  fs::create_symlink(mods / "gone", mods / "dangling.jar");
  // None of these three holds an archive, yet none is expected: only names ending in lowercase
  // .jar are looked at.
  test::write_file(mods / "CAPS.JAR", "text");
  test::write_file(mods / "off.jar.disabled", "text");
  test::write_file(mods / "readme.txt", "text");

  const std::set<std::string> damaged_names{"cut.jar", "empty.jar", "notes.jar", "folder.jar", "pipe.jar",
                                            "dangling.jar"};
  // Directory iteration order is unspecified, so the expected list is built by walking the same
  // folder, which makes the comparison cover order as well as membership.
  std::vector<std::string> expected;
  for (const auto& e : fs::directory_iterator(mods))
    if (damaged_names.contains(e.path().filename().string())) expected.push_back(e.path().filename().string());
  EXPECT_EQ(damaged_mod_jars(mods), expected);
}

TEST(DamagedModJars, NoJarsGiveNoneAndAMissingFolderFails) {
  test::TempDir dir;
  fs::create_directories(dir / "mods");
  EXPECT_EQ(damaged_mod_jars(dir / "mods"), std::vector<std::string>{});
  try {
    damaged_mod_jars(dir / "nothing");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The message is the system's wording for ENOENT, with no path added.
    EXPECT_EQ(e.text(), "No such file or directory");
  }
}

// Stands in for the catalogue: its install is the sync's change to the
// record, and `meanwhile` runs while it does, as another writer would.
struct ScriptedContent : content::ContentInstaller {
  // Both callbacks must be set before the repair runs, since calling an empty std::function
  // throws.
  std::function<void(instance::InstanceMeta&)> install;
  std::function<void()> meanwhile;

  asio::awaitable<std::vector<std::string>> install_modrinth_content(http::HttpClient, fs::path,
                                                                      instance::InstanceMeta& meta,
                                                                      std::vector<std::string>,
                                                                      std::shared_ptr<report::JobProgress>,
                                                                      instance::ContentKind, bool) override {
    // The stored record changes first, so by the time the sync edits its own meta the two have
    // already diverged.
    meanwhile();
    install(meta);
    co_return std::vector<std::string>{};
  }
  void remove_content_file(const fs::path&, instance::InstanceMeta&, instance::ContentKind,
                           std::string_view) override {}
};

// The repair writes back the sync's changes by the same rules as every other
// long piece of content work: a digest learnt meanwhile for a file the sync
// took out goes with it, and a backup the sync made is kept.
TEST(RepairInstance, TheSyncsChangesAreKeptByTheContentRules) {
  test::TempDir data;
  test::TempDir scratch;
  test::TempDir home;
  // Keeps data looked up through XDG_DATA_HOME inside a temporary folder instead of the user's
  // own.
  test::ScopedEnv xdg{"XDG_DATA_HOME", (home / "data").string()};
  test::FakeHttpServer server;
  test::serve_minecraft_1_21_1(server);
  test::serve_java_21(server, scratch.path());
  asio::thread_pool pool{2};

  const fs::path folder = files::instance_dir(data.path(), "a");
  fs::create_directories(folder);
  auto meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
  // The record starts with a file for the sync to remove, a backup that must survive, and a crash
  // that the repair should clear.
  meta.content["mods/old.jar"] = instance::test::catalogue_ref("old");
  meta.mods_backups = {{"mods-1", 1, "r", 0, 0}};
  meta.last_crash = instance::Diagnosis{};
  instance::write_instance_meta(folder, meta);

  // The concurrent update and the repair share these locks; the job holds only a pointer, so they
  // must outlive the run.
  instance::RecordLocks locks;
  auto content = std::make_shared<ScriptedContent>();
  content->meanwhile = [&] {
    instance::update_instance_meta(locks, data.path(), "a", [](instance::InstanceMeta& m) {
      // This digest belongs to the very file that install removes next, so keeping it would leave
      // a cache entry without a content entry.
      m.hash_cache["mods/old.jar"] = {5, 5, "digested meanwhile"};
      m.name = "Renamed meanwhile";
    });
  };
  content->install = [](instance::InstanceMeta& m) {
    m.content.erase("mods/old.jar");
    m.content["mods/fabric-api.jar"] = instance::test::catalogue_ref("P7dR8mSH");
    m.mods_backups.push_back({"mods-2", 2, "sync", 1, 1});
  };

  version::InstallServices services;
  services.endpoints.version_manifest = server.url("/mc/game/version_manifest_v2.json");
  services.endpoints.fabric_meta = server.url("/v2");
  services.endpoints.adoptium = server.base_url();
  services.blocking = &pool;
  services.java = java::java_source(pool, {.adoptium = services.endpoints.adoptium});
  // Set before the job is built, because the job's initialiser dereferences it.
  services.client = http::http_client();
  RepairJob job{.data_dir = data.path(),
                .id = "a",
                .client_jar = scratch / "tarnwick-client-1.21.1.jar",
                .client = *services.client,
                .services = services,
                .content = content,
                .locks = &locks};
  test::run_awaitable(repair_instance_task(std::move(job), std::make_shared<report::JobProgress>()));

  const auto got = instance::read_instance_meta(folder);
  EXPECT_EQ(got.name, "Renamed meanwhile");
  // Neither callback touches last_crash, so its absence comes from the repair itself.
  EXPECT_FALSE(got.last_crash.has_value());
  EXPECT_FALSE(got.content.contains("mods/old.jar"));
  EXPECT_TRUE(got.content.contains("mods/fabric-api.jar"));
  EXPECT_FALSE(got.hash_cache.contains("mods/old.jar"));
  std::vector<std::string> backups;
  for (const auto& b : got.mods_backups) backups.push_back(b.id);
  // The sync's new backup comes after the existing one and does not replace it.
  EXPECT_EQ(backups, (std::vector<std::string>{"mods-1", "mods-2"}));
}

}  // namespace
}  // namespace tw::setup
