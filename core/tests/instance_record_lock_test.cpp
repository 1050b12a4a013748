/*
 * Checks that changes to an instance's record on disk, made through `RecordLocks`, neither get
 * lost nor leave a half-made change behind. Each test writes a record with `make_instance` into
 * its own temporary data folder, then changes it through `update_instance_meta`, which hands the
 * current record to a callback and returns what it wrote. The file is then read again and
 * compared, so the tests judge what reached the disk and not the object in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "instance/record_lock.hpp"
#include "instance_test_support.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tw::instance;
using tw::test::read_file;
using tw::test::TempDir;
using tw::instance::test::error_of;

// Writes the first record directly, without the locks, so it has to finish before other threads
// use the folder. The returned folder lets a test read the file past the locked functions.
fs::path make_instance(const fs::path& data, const std::string& id) {
  const fs::path dir = tw::files::instance_dir(data, id);
  fs::create_directories(dir);
  InstanceMeta m;
  m.id = id;
  m.name = id;
  m.created_ms = 1;
  write_instance_meta(dir, m);
  return dir;
}

}  // namespace

TEST(InstanceRecordLock, ConcurrentChangesOfDifferentFieldsAreAllKept) {
  TempDir data;
  make_instance(data.path(), "shared");
  RecordLocks locks;
  constexpr int kRounds = 100;

  // One field per thread; an unlocked read-change-write would drop some.
  const std::vector<std::function<void(InstanceMeta&, int)>> changes = {
      [](InstanceMeta& m, int) { m.playtime_ms += 1; },
      [](InstanceMeta& m, int) { m.memory_mb += 1; },
      [](InstanceMeta& m, int i) { m.frozen.push_back(std::to_string(i)); },
      [](InstanceMeta& m, int i) { m.synced.push_back(std::to_string(i)); },
      [](InstanceMeta& m, int i) { m.managed.push_back(std::to_string(i)); },
      [](InstanceMeta& m, int i) { m.recent_servers.push_back({"h:" + std::to_string(i), 1}); },
      [](InstanceMeta& m, int i) { m.content["mods/" + std::to_string(i) + ".jar"] = {"p", "v", "1", "t", std::nullopt, ContentKind::mod}; },
      [](InstanceMeta& m, int i) { m.hash_cache["mods/" + std::to_string(i) + ".jar"] = {1, 2, "s"}; },
  };
  std::vector<std::thread> threads;
  for (const auto& change : changes) {
    // Takes `change` by copy because the loop variable ends with each pass; the locks and the data
    // folder are shared by reference and outlive the threads through the join below.
    threads.emplace_back([&, change] {
      for (int i = 0; i < kRounds; ++i)
        update_instance_meta(locks, data.path(), "shared", [&](InstanceMeta& m) { change(m, i); });
    });
  }
  for (auto& t : threads) t.join();

  const InstanceMeta m = read_instance_meta_locked(locks, data.path(), "shared");
  EXPECT_EQ(m.playtime_ms, 100u);
  // `make_instance` leaves `memory_mb` at its default, expected to be 4096, so 100 rounds of +1
  // give 4196.
  EXPECT_EQ(m.memory_mb, 4096u + 100u);
  EXPECT_EQ(m.frozen.size(), 100u);
  EXPECT_EQ(m.synced.size(), 100u);
  EXPECT_EQ(m.managed.size(), 100u);
  EXPECT_EQ(m.recent_servers.size(), 100u);
  EXPECT_EQ(m.content.size(), 100u);
  EXPECT_EQ(m.hash_cache.size(), 100u);
}

TEST(InstanceRecordLock, UpdateReturnsWrittenRecordAndFailureLeavesFile) {
  TempDir data;
  const fs::path dir = make_instance(data.path(), "a");
  RecordLocks locks;

  const InstanceMeta written =
      update_instance_meta(locks, data.path(), "a", [](InstanceMeta& m) { m.favorite = true; });
  EXPECT_TRUE(written.favorite);
  EXPECT_EQ(read_instance_meta(dir), written);

  const std::string before = read_file(dir / "tarnwick.json");
  EXPECT_THROW(update_instance_meta(locks, data.path(), "a",
                                    [](InstanceMeta& m) {
                                      // Changes the record before throwing, so the byte comparison
                                      // below would show a change that was written despite the
                                      // error.
                                      m.gc = "g1";
                                      throw tw::Error("changed my mind");
                                    }),
               tw::Error);
  EXPECT_EQ(read_file(dir / "tarnwick.json"), before);

  // The lock was released on the way out.
  update_instance_meta(locks, data.path(), "a", [](InstanceMeta& m) { m.gc = "zgc"; });
  EXPECT_EQ(read_instance_meta(dir).gc, "zgc");
}

TEST(InstanceRecordLock, UnsafeIdReadsAsMissingInstance) {
  TempDir data;
  make_instance(data.path(), "a");
  RecordLocks locks;
  // Followed as a path from a folder named `instances`, this id would lead back to the existing
  // `a`. The expected text names the folder for `..` instead, so the update must fail without
  // reaching that record.
  EXPECT_EQ(error_of([&] {
              return update_instance_meta(locks, data.path(), "../instances/a",
                                          [](InstanceMeta&) {});
            }),
            "no tarnwick.json in " + tw::files::instance_dir(data.path(), "..").string() +
                ": No such file or directory");
}
