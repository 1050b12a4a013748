/*
 * Exercises backups of an instance's `mods` folder in a temporary directory: taking one, pruning
 * old ones, restoring, and the rollback that works from the record on disk. A backup has two
 * halves that must agree, a folder below `backups_dir` and an entry in `meta.mods_backups`, so the
 * tests look at both. `backup_mods` and `restore_mods_backup` change the `meta` passed to them,
 * while `rollback_instance_mods` is given only the data directory and the instance id. Ids come
 * from the manual clock, so they are known in advance.
 */
#include "content/backups.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/data_dir.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "support/clock.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;
using instance::ContentRef;

struct ModsBackups : ::testing::Test {
  test::TempDir data;
  test::ManualClock clock{1'700'000'000'000};
  fs::path folder = files::instance_dir(data.path(), "a");
  instance::InstanceMeta meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});

  ModsBackups() {
    fs::create_directories(folder / "mods");
    instance::write_instance_meta(folder, meta);
  }
  fs::path mods() const { return folder / "mods"; }
  fs::path backup(const std::string& id) const { return backups_dir(folder) / id; }
  std::vector<std::string> names(const fs::path& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const auto& b : meta.mods_backups) out.push_back(b.id);
    return out;
  }
  instance::ModsBackup take(const std::string& reason = "r") {
    // Ids are built from the time in milliseconds, so moving on first gives each call its own:
    // 1700000001000 for the first, 1700000002000 for the next.
    clock.advance(std::chrono::milliseconds(1000));
    return backup_mods(folder, meta, reason, std::nullopt, clock);
  }
};

TEST_F(ModsBackups, CopiesTheUsersFilesWithASnapshotOfTheirIdentities) {
  // Three of these count: `sodium` with 6 bytes, `off!` with 4 and `old` with 3, 13 in all. The
  // two `tarnwick-` jars are left out, one on and one off, but the name with `.old` after `.jar`
  // is taken as a user's file. The subfolder and the symbolic link are skipped.
  test::write_file(mods() / "sodium.jar", "sodium");
  test::write_file(mods() / "off.jar.disabled", "off!");
  test::write_file(mods() / "tarnwick-client-1.21.1.jar.disabled", "client");
  test::write_file(mods() / "tarnwick-bench.jar", "bench");
  test::write_file(mods() / "tarnwick-bench.jar.old", "old");
  test::write_file(mods() / "sub" / "inner.jar", "inner");
  fs::create_symlink(mods() / "sodium.jar", mods() / "link.jar");
  meta.content["mods/sodium.jar"] = {"SODIUM", "S-1", "0.6.0", "Sodium", "https://i/s.png", ContentKind::mod};
  // The snapshot follows the record and not the folder: this entry has no file and is still kept,
  // while the resource pack entry is left out.
  meta.content["mods/gone.jar"] = {"GONE", "G-1", "1", "Gone", std::nullopt, ContentKind::mod};
  meta.content["resourcepacks/p.zip"] = {"P", "P-1", "1", "P", std::nullopt, ContentKind::resourcepack};

  const instance::ModsBackup b = backup_mods(folder, meta, "Before updating 2 items", std::nullopt, clock);
  EXPECT_EQ(b, (instance::ModsBackup{"mods-1700000000000", 1'700'000'000'000, "Before updating 2 items", 3, 13}));
  EXPECT_EQ(meta.mods_backups, std::vector<instance::ModsBackup>{b});
  EXPECT_EQ(names(backup(b.id) / "mods"),
            (std::vector<std::string>{"off.jar.disabled", "sodium.jar", "tarnwick-bench.jar.old"}));
  EXPECT_EQ(test::read_file(backup(b.id) / "tarnwick-content.json"),
            "{\n"
            "  \"mods/gone.jar\": {\n"
            "    \"project_id\": \"GONE\",\n"
            "    \"version_id\": \"G-1\",\n"
            "    \"version_number\": \"1\",\n"
            "    \"title\": \"Gone\",\n"
            "    \"icon_url\": null,\n"
            "    \"kind\": \"mod\"\n"
            "  },\n"
            "  \"mods/sodium.jar\": {\n"
            "    \"project_id\": \"SODIUM\",\n"
            "    \"version_id\": \"S-1\",\n"
            "    \"version_number\": \"0.6.0\",\n"
            "    \"title\": \"Sodium\",\n"
            "    \"icon_url\": \"https://i/s.png\",\n"
            "    \"kind\": \"mod\"\n"
            "  }\n"
            "}");

  // Within the same millisecond the next backup still gets its own folder.
  const instance::ModsBackup again = backup_mods(folder, meta, "r", std::nullopt, clock);
  EXPECT_EQ(again.id, "mods-1700000000000-2");
  EXPECT_EQ(again.at_ms, 1'700'000'000'000u);
  EXPECT_TRUE(fs::is_directory(backup(again.id) / "mods"));
}

TEST_F(ModsBackups, NoModsFolderGivesAnEmptyBackupAndAnEmptySnapshot) {
  fs::remove_all(mods());
  const instance::ModsBackup b = take();
  EXPECT_EQ(b.files, 0u);
  EXPECT_EQ(b.bytes, 0u);
  EXPECT_TRUE(names(backup(b.id) / "mods").empty());
  EXPECT_EQ(test::read_file(backup(b.id) / "tarnwick-content.json"), "{}");
}

TEST_F(ModsBackups, ASixthBackupPrunesTheFirstWithItsFolder) {
  std::vector<std::string> ids;
  // Five backups are kept. The sixth call removes the oldest entry and its folder, which leaves
  // `ids[1]` to `ids[5]`.
  for (int i = 0; i < 6; ++i) ids.push_back(take().id);
  EXPECT_EQ(listed(), std::vector<std::string>(ids.begin() + 1, ids.end()));
  EXPECT_FALSE(fs::exists(backup(ids[0])));
  EXPECT_TRUE(fs::exists(backup(ids[1])));

  // An id that is not one plain name only loses its entry.
  meta.mods_backups.front().id = "../../mods";
  take();
  EXPECT_TRUE(fs::is_directory(mods()));
  EXPECT_EQ(meta.mods_backups.size(), 5u);
}

TEST_F(ModsBackups, RestoringTheOldestOfFiveSparesItAndPrunesTheSecond) {
  test::write_file(mods() / "a.jar", "first");
  meta.content["mods/a.jar"] = {"A", "A-1", "1", "A", std::nullopt, ContentKind::mod};
  std::vector<std::string> ids{take().id};
  meta.content.clear();
  fs::remove(mods() / "a.jar");
  test::write_file(mods() / "b.jar.disabled", "second");
  // Five backups now exist: the first with `a.jar`, the other four with `b.jar.disabled`.
  // Restoring the first adds a sixth, and the usual pruning would delete the very backup being
  // restored, so the second goes instead.
  for (int i = 0; i < 4; ++i) ids.push_back(take().id);
  test::write_file(mods() / "tarnwick-client-1.21.1.jar", "client");
  test::write_file(mods() / "keep" / "x.txt", "x");
  meta.hash_cache["mods/b.jar"] = {6, 1, "h"};
  meta.hash_cache["shaderpacks/s.zip"] = {1, 1, "s"};
  meta.content["shaderpacks/s.zip"] = {"S", "S-1", "1", "S", std::nullopt, ContentKind::shader};

  clock.advance(std::chrono::milliseconds(1000));
  int listed_calls = 0;
  const instance::ModsBackup before = restore_mods_backup(
      folder, meta, ids[0],
      [&](const instance::InstanceMeta& m) {
        // This runs in the middle of the restore: the safety backup is already listed, and `mods`
        // is still untouched. A caller can store the record at this point, so that the backup is
        // known even if the copying fails.
        ++listed_calls;
        EXPECT_EQ(m.mods_backups.back().reason, "Before rollback");
        EXPECT_TRUE(fs::exists(mods() / "b.jar.disabled"));
      },
      clock);
  EXPECT_EQ(listed_calls, 1);
  EXPECT_EQ(before.reason, "Before rollback");
  EXPECT_EQ(before.files, 1u);
  EXPECT_EQ(before.bytes, 6u);
  EXPECT_EQ(listed(), (std::vector<std::string>{ids[0], ids[2], ids[3], ids[4], before.id}));
  EXPECT_FALSE(fs::exists(backup(ids[1])));

  // The restore clears only what a backup would hold, so the client jar and the subfolder outlive
  // it.
  EXPECT_EQ(names(mods()), (std::vector<std::string>{"a.jar", "keep", "tarnwick-client-1.21.1.jar"}));
  EXPECT_EQ(test::read_file(mods() / "a.jar"), "first");
  EXPECT_EQ(meta.content.size(), 2u);
  EXPECT_EQ(meta.content.at("mods/a.jar").project_id, "A");
  EXPECT_TRUE(meta.content.contains("shaderpacks/s.zip"));
  // Digests under `mods/` are forgotten since those files were replaced; the shader pack keeps its
  // own.
  EXPECT_EQ(meta.hash_cache.size(), 1u);
  EXPECT_TRUE(meta.hash_cache.contains("shaderpacks/s.zip"));
}

TEST_F(ModsBackups, RefusalsChangeNothing) {
  const std::string id = take().id;
  // This folder exists but is not in the record, and being on disk is not enough to be restored.
  fs::create_directories(backups_dir(folder) / "x:y" / "mods");
  test::write_file(mods() / "a.jar", "a");
  const auto before = meta;
  for (const std::string bad : {"x:y", "a/b", "a\\b", "mods-1", ""}) {
    EXPECT_EQ(test::error_of([&] { restore_mods_backup(folder, meta, bad, [](const auto&) {}, clock); }),
              "That backup no longer exists.")
        << bad;
  }
  // Now the entry is listed but its folder is gone, which has its own message. No safety backup is
  // taken in either case, as the comparison with `before` shows.
  fs::remove_all(backup(id));
  EXPECT_EQ(test::error_of([&] { restore_mods_backup(folder, meta, id, [](const auto&) {}, clock); }),
            "The backup folder is missing.");
  EXPECT_EQ(meta, before);
  EXPECT_EQ(names(mods()), std::vector<std::string>{"a.jar"});
}

TEST_F(ModsBackups, ABrokenSnapshotLeavesTheRestoredModsWithoutIdentities) {
  meta.content["mods/a.jar"] = {"A", "A-1", "1", "A", std::nullopt, ContentKind::mod};
  test::write_file(mods() / "a.jar", "a");
  const std::string id = take().id;
  // The text is valid JSON, but the entry for `mods/b.jar` holds nothing besides `project_id`. The
  // snapshot is used whole or not at all, so even `mods/a.jar` ends up without an identity while
  // its file is restored.
  test::write_file(backup(id) / "tarnwick-content.json",
                   R"({"mods/a.jar":{"project_id":"A","version_id":"A-1","version_number":"1","title":"A","kind":"mod"},)"
                   R"("mods/b.jar":{"project_id":"B"}})");
  restore_mods_backup(folder, meta, id, [](const auto&) {}, clock);
  EXPECT_TRUE(meta.content.empty());
  EXPECT_EQ(names(mods()), std::vector<std::string>{"a.jar"});
}

// A folder put into a backup by hand stops the restore after `mods` was
// cleared; the user's files are then in the listed "Before rollback" backup.
TEST_F(ModsBackups, ARestoreThatFailsHalfWayLeavesTheBeforeRollbackBackupListed) {
  const std::string id = take().id;
  fs::create_directories(backup(id) / "mods" / "folder.jar");
  test::write_file(mods() / "mine.jar", "mine");
  // The rollback reads the record from disk, so the new backup must be stored there first or its
  // id would be unknown.
  instance::write_instance_meta(folder, meta);

  instance::RecordLocks locks;
  clock.advance(std::chrono::milliseconds(1000));
  // `rfind` with position 0 gives 0 only when the text starts with the prefix; the rest of the
  // message is left open.
  EXPECT_EQ(test::error_of([&] { rollback_instance_mods(locks, data.path(), "a", id, clock); })
                .rfind("restore folder.jar: ", 0),
            0u);
  const instance::InstanceMeta on_disk = instance::read_instance_meta(folder);
  ASSERT_EQ(on_disk.mods_backups.size(), 2u);
  const instance::ModsBackup& saved = on_disk.mods_backups.back();
  EXPECT_EQ(saved.reason, "Before rollback");
  EXPECT_EQ(test::read_file(backup(saved.id) / "mods" / "mine.jar"), "mine");
  EXPECT_FALSE(fs::exists(mods() / "mine.jar"));

  // And the saved state can be restored.
  const instance::ModsBackup back = rollback_instance_mods(locks, data.path(), "a", saved.id, clock);
  // The clock stood still between the two rollbacks, so the second safety backup gets the same id
  // with `-2` appended.
  EXPECT_EQ(test::read_file(mods() / "mine.jar"), "mine");
  EXPECT_EQ(instance::read_instance_meta(folder).mods_backups.back(), back);
}

}  // namespace
}  // namespace tw::content
