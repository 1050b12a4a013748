#include "content/own_changes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/data_dir.hpp"
#include "instance_test_support.hpp"
#include "support/fixtures.hpp"

namespace tw::content {
namespace {

// The launch's mods preparation took a while; what the user changed
// meanwhile stays, and only the preparation's own additions and removals
// are applied.
TEST(OwnChanges, OnlyTheWorksOwnChangesAreKept) {
  test::TempDir data;
  instance::InstanceMeta before;
  before.id = "inst";
  before.name = "Inst";
  before.minecraft = "1.21.4";
  before.content["mods/old.jar"] = instance::test::catalogue_ref("old");
  before.hash_cache["mods/old.jar"] = {1, 2, "aa"};
  before.content["mods/kept.jar"] = instance::test::catalogue_ref("kept");
  before.managed = {"old-client.jar", "stays.jar"};

  instance::InstanceMeta after = before;  // what the preparation made of it
  after.content.erase("mods/old.jar");
  after.content["mods/fabric-api.jar"] = instance::test::catalogue_ref("fabric-api");
  after.managed = {"stays.jar"};

  instance::InstanceMeta meanwhile = before;  // the user's changes on disk
  meanwhile.name = "Renamed";
  meanwhile.content["mods/user.jar"] = instance::test::catalogue_ref("user");
  std::filesystem::create_directories(files::instance_dir(data.path(), "inst"));
  instance::write_instance_meta(files::instance_dir(data.path(), "inst"), meanwhile);

  instance::RecordLocks locks;
  const instance::InstanceMeta got = keep_own_changes(locks, data.path(), "inst", before, after);
  EXPECT_EQ(got.name, "Renamed");
  EXPECT_TRUE(got.content.contains("mods/user.jar"));
  EXPECT_TRUE(got.content.contains("mods/fabric-api.jar"));
  EXPECT_TRUE(got.content.contains("mods/kept.jar"));
  EXPECT_FALSE(got.content.contains("mods/old.jar"));
  EXPECT_FALSE(got.hash_cache.contains("mods/old.jar"));
  EXPECT_EQ(got.managed, std::vector<std::string>{"stays.jar"});
  EXPECT_EQ(instance::read_instance_meta(files::instance_dir(data.path(), "inst")).name, "Renamed");
}

// An update job backs up, prunes and re-digests while the user freezes a
// file and another backup lands: both sides' changes survive.
TEST(OwnChanges, BackupsAndDigestsAreMergedByTheirOwnKeys) {
  test::TempDir data;
  const auto folder = files::instance_dir(data.path(), "inst");
  std::filesystem::create_directories(folder);
  instance::InstanceMeta before = instance::new_instance_meta("inst", "I", "1.21.1", "0.16.9", "blank", 4096, {});
  before.mods_backups = {{"mods-1", 1, "r", 0, 0}, {"mods-2", 2, "r", 0, 0}};
  before.hash_cache["mods/a.jar"] = {1, 1, "a"};
  before.hash_cache["mods/b.jar"] = {1, 1, "b"};

  instance::InstanceMeta after = before;
  after.mods_backups.erase(after.mods_backups.begin());
  after.mods_backups.push_back({"mods-3", 3, "job", 1, 1});
  after.hash_cache.erase("mods/a.jar");
  after.hash_cache["mods/b.jar"] = {2, 2, "b2"};

  instance::InstanceMeta meanwhile = before;
  meanwhile.frozen = {"P"};
  meanwhile.mods_backups.push_back({"mods-9", 9, "other", 0, 0});
  meanwhile.hash_cache["resourcepacks/p.zip"] = {1, 1, "p"};
  instance::write_instance_meta(folder, meanwhile);

  instance::RecordLocks locks;
  const instance::InstanceMeta got = keep_own_changes(locks, data.path(), "inst", before, after);
  EXPECT_EQ(got.frozen, std::vector<std::string>{"P"});
  std::vector<std::string> ids;
  for (const auto& b : got.mods_backups) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"mods-2", "mods-9", "mods-3"}));
  EXPECT_FALSE(got.hash_cache.contains("mods/a.jar"));
  EXPECT_EQ(got.hash_cache.at("mods/b.jar").sha1, "b2");
  EXPECT_TRUE(got.hash_cache.contains("resourcepacks/p.zip"));
  EXPECT_EQ(instance::read_instance_meta(folder), got);
}

// An update job's backup and a rollback's made meanwhile must not add up to
// more than the five kept: the oldest goes, with its folder, the job's stays.
TEST(OwnChanges, MergedBackupsKeepAtMostFive) {
  test::TempDir data;
  const auto folder = files::instance_dir(data.path(), "inst");
  instance::InstanceMeta before = instance::new_instance_meta("inst", "I", "1.21.1", "0.16.9", "blank", 4096, {});
  for (int i = 1; i <= 5; ++i) {
    before.mods_backups.push_back({"mods-" + std::to_string(i), static_cast<std::uint64_t>(i), "r", 0, 0});
    std::filesystem::create_directories(folder / ".tarnwick" / "backups" / ("mods-" + std::to_string(i)));
  }
  instance::InstanceMeta after = before;  // the job made mods-6 and pruned mods-1
  after.mods_backups.erase(after.mods_backups.begin());
  after.mods_backups.push_back({"mods-6", 6, "job", 0, 0});
  instance::InstanceMeta meanwhile = before;  // a rollback made mods-7
  meanwhile.mods_backups.push_back({"mods-7", 7, "Before rollback", 0, 0});
  instance::write_instance_meta(folder, meanwhile);

  instance::RecordLocks locks;
  const instance::InstanceMeta got = keep_own_changes(locks, data.path(), "inst", before, after);
  std::vector<std::string> ids;
  for (const auto& b : got.mods_backups) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"mods-3", "mods-4", "mods-5", "mods-7", "mods-6"}));
  EXPECT_FALSE(std::filesystem::exists(folder / ".tarnwick" / "backups" / "mods-2"));
  EXPECT_TRUE(std::filesystem::exists(folder / ".tarnwick" / "backups" / "mods-3"));
  EXPECT_EQ(instance::read_instance_meta(folder), got);
}

}  // namespace
}  // namespace tw::content
