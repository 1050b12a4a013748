#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "content/content_files.hpp"
#include "content/switch.hpp"
#include "files/data_dir.hpp"
#include "files/run_mark.hpp"
#include "instance/content_plan.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "leftovers/leftovers.hpp"
#include "support/fixtures.hpp"
#include "support/memory_room.hpp"

namespace tw::content {
namespace {

namespace fs = std::filesystem;
using instance::ContentKind;

// A token of a run that is not this one: with the data folder's lock held,
// a gone run's.
std::string gone_token() {
  return files::run_token() == "tw00000000000000ff" ? "tw00000000000000fe" : "tw00000000000000ff";
}

// This process's peak resident size in KiB (VmHWM), or -1.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// The peak brought down to what is resident now; then the peak.
long peak_rss_reset_kib() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak_rss_kib();
}

instance::ContentRef ref_of(const std::string& project, const std::string& version) {
  return instance::ContentRef{project, version, "1", project, std::nullopt, ContentKind::mod};
}

// What a killed install left of its plan: `entries` planned by a gone run,
// with the folders of their kinds as they are now.
void plant_gone_plan(instance::RecordLocks& locks, const fs::path& dir, std::string_view id,
                     const std::map<std::string, instance::ContentRef>& entries) {
  instance::PlannedEntries plan;
  for (const auto& [key, ref] : entries) plan.emplace(key, instance::planned_entry(dir, key, ref));
  auto held = locks.lock(id);
  instance::write_content_plan(dir, gone_token(), plan);
}

// The start-up sweep forgets a record's entry only where a gone run's plan
// proves it was written ahead of a file that never came: the plan names it,
// the record still holds what was planned, no job of this run plans it, and
// the folder of its kind is the one the plan was made in, holding no file
// of that name in any spelling. Every other entry stays with its file byte
// for byte, whatever the disk shows now.
TEST(PlannedEntries, TheSweepForgetsOnlyWhatAGoneRunPlannedAndThatNeverCame) {
  // gone_no_folder: a plan as written before plans recorded a folder
  // wherever one was planned (a link in its place then gave none).
  enum class Plan { none, gone, this_run, gone_and_this_run, gone_no_folder };
  // copied: the instance folder replaced by a copy of itself (other inodes
  // everywhere), as a data folder copied to another disk; linked_at_plan:
  // the kind's folder a link to the real one before the plan was made.
  enum class Folder { as_planned, moved_away, empty_mount_point, link, copied, copied_then_moved, linked_at_plan };
  struct Case {
    std::string id;
    std::string key;
    std::vector<std::pair<std::string, std::string>> files;  // planted, by path in the instance folder
    Plan plan;
    Folder folder;
    bool kept;            // the entry after the sweep
    bool gone_plan_kept;  // the gone run's plan after the sweep
    std::string planned_version = "1";  // what the gone run meant to write
  };
  const std::vector<Case> cases = {
      // The disk not mounted: the instance's mods/ gone with it, or an empty
      // folder where it is mounted.
      {"moved", "mods/a.jar", {{"mods/a.jar", "a bytes"}}, Plan::gone, Folder::moved_away, true, true},
      {"mount", "mods/a.jar", {{"mods/a.jar", "a bytes"}}, Plan::gone, Folder::empty_mount_point, true, true},
      // Another spelling of the planned name is there.
      {"case", "mods/Case.jar", {{"mods/case.jar", "case bytes"}}, Plan::gone, Folder::as_planned, true, false},
      {"nfd", "mods/caf\xC3\xA9.jar", {{"mods/cafe\xCC\x81.jar", "nfd bytes"}}, Plan::gone, Folder::as_planned, true,
       false},
      {"trail", "mods/trail.jar", {{"mods/trail.jar.DISABLED", "trail"}}, Plan::gone, Folder::as_planned, true, false},
      {"twice", "mods/twice.jar", {{"mods/twice.jar.disabled.disabled", "twice"}}, Plan::gone, Folder::as_planned,
       true, false},
      {"placed", "mods/p.jar", {{"mods/p.jar", "placed"}}, Plan::gone, Folder::as_planned, true, false},
      {"off", "resourcepacks/p.zip", {{"resourcepacks/p.zip.disabled", "pack"}}, Plan::gone, Folder::as_planned, true,
       false},
      // Nobody planned it: a file not seen proves nothing.
      {"unplanned", "mods/lone.jar", {{"mods/other.jar", "other"}}, Plan::none, Folder::as_planned, true, false},
      {"unplanned-moved", "mods/lone.jar", {{"mods/lone.jar", "lone"}}, Plan::none, Folder::moved_away, true, false},
      // A running job of this run plans it, alone or after a killed one.
      {"running", "mods/r.jar", {}, Plan::this_run, Folder::as_planned, true, false},
      {"retried", "mods/r.jar", {}, Plan::gone_and_this_run, Folder::as_planned, true, true},
      // The record names another build there now.
      {"rewritten", "mods/w.jar", {}, Plan::gone, Folder::as_planned, true, false, "0"},
      {"linked", "mods/l.jar", {{"mods/other.jar", "other"}}, Plan::gone, Folder::link, true, true},
      // Planned by a gone run, never placed: the one entry that goes.
      {"never", "mods/never.jar", {{"mods/other.jar", "other"}}, Plan::gone, Folder::as_planned, false, false},
      // The whole data folder copied since: the plan's folders are nowhere
      // now, and the folder as it is settles the plan either way.
      {"copied", "mods/c.jar", {{"mods/other.jar", "other"}}, Plan::gone, Folder::copied, false, false},
      {"copied-placed", "mods/C.jar", {{"mods/c.jar", "c"}}, Plan::gone, Folder::copied, true, false},
      {"copied-moved", "mods/c.jar", {{"mods/c.jar", "c"}}, Plan::gone, Folder::copied_then_moved, true, false},
      // Planned through a link in the folder's place: the folder it leads to
      // is the planned one.
      {"through-link", "mods/t.jar", {{"mods/other.jar", "other"}}, Plan::gone, Folder::linked_at_plan, false, false},
      {"through-link-placed", "mods/t.jar", {{"mods/t.jar.disabled", "t"}}, Plan::gone, Folder::linked_at_plan, true,
       false},
      // A plan that recorded no folder is settled by the folder as it is.
      {"no-folder", "mods/n.jar", {{"mods/other.jar", "other"}}, Plan::gone_no_folder, Folder::as_planned, false,
       false},
      {"no-folder-placed", "mods/n.jar", {{"mods/N.jar", "n"}}, Plan::gone_no_folder, Folder::as_planned, true, false},
      {"no-folder-linked", "mods/n.jar", {{"mods/other.jar", "other"}}, Plan::gone_no_folder, Folder::link, true,
       false},
  };
  test::TempDir tmp;
  const fs::path data = tmp.path();
  instance::RecordLocks locks;
  std::vector<instance::RecordLocks::PlanHold> running;
  const std::string other_key = "mods/kept-anyway.jar";
  for (const auto& c : cases) {
    const fs::path dir = files::instance_dir(data, c.id);
    fs::create_directories(dir);
    auto meta = instance::new_instance_meta(c.id, c.id, "1.21.1", "0.16.9", "blank", 4096, {});
    meta.content[c.key] = ref_of("P", "1");
    meta.hash_cache[c.key] = instance::HashEntry{3, 1, std::string(40, 'a')};
    meta.content[other_key] = ref_of("O", "1");
    instance::write_instance_meta(dir, meta);
    const std::string kind(c.key.substr(0, c.key.find('/')));
    if (c.folder == Folder::linked_at_plan) {
      fs::create_directories(dir / (kind + "-real"));
      fs::create_directory_symlink(kind + "-real", dir / kind);
    }
    fs::create_directories(dir / kind);
    if (c.plan == Plan::gone || c.plan == Plan::gone_and_this_run)
      plant_gone_plan(locks, dir, c.id, {{c.key, ref_of("P", c.planned_version)}});
    if (c.plan == Plan::gone_no_folder) {
      auto held = locks.lock(c.id);
      instance::write_content_plan(dir, gone_token(), {{c.key, instance::PlannedEntry{"P", c.planned_version}}});
    }
    if (c.plan == Plan::this_run || c.plan == Plan::gone_and_this_run)
      running.push_back(locks.plan_content(dir, c.id, {{c.key, ref_of("P", "1")}}));
    for (const auto& [path, bytes] : c.files) test::write_file(dir / path, bytes);
    switch (c.folder) {
      case Folder::as_planned: break;
      case Folder::moved_away: fs::rename(dir / kind, dir / (kind + "-away")); break;
      case Folder::empty_mount_point:
        fs::rename(dir / kind, dir / (kind + "-disk"));
        fs::create_directory(dir / kind);
        break;
      case Folder::link:
        fs::rename(dir / kind, dir / (kind + "-real"));
        fs::create_directory_symlink(kind + "-real", dir / kind);
        break;
      case Folder::copied:
      case Folder::copied_then_moved: {
        const fs::path copy = data / "copying";
        fs::copy(dir, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(dir);
        fs::rename(copy, dir);
        if (c.folder == Folder::copied_then_moved) fs::rename(dir / kind, dir / (kind + "-away"));
        break;
      }
      case Folder::linked_at_plan: break;
    }
  }

  leftovers::sweep_data_dir(data, {.records = &locks});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const fs::path dir = files::instance_dir(data, c.id);
    const std::string kind(c.key.substr(0, c.key.find('/')));
    for (const auto& [path, bytes] : c.files) {
      fs::path at = dir / path;
      if (c.folder == Folder::moved_away || c.folder == Folder::copied_then_moved)
        at = dir / (kind + "-away") / fs::path(path).filename();
      if (c.folder == Folder::empty_mount_point) at = dir / (kind + "-disk") / fs::path(path).filename();
      EXPECT_EQ(test::read_file(at), bytes) << path;
    }
    const auto after = instance::read_instance_meta(dir);
    EXPECT_EQ(after.content.contains(c.key), c.kept);
    EXPECT_EQ(after.hash_cache.contains(c.key), c.kept);
    EXPECT_TRUE(after.content.contains(other_key));
    const bool had_gone_plan =
        c.plan == Plan::gone || c.plan == Plan::gone_and_this_run || c.plan == Plan::gone_no_folder;
    EXPECT_EQ(fs::exists(instance::content_plan_path(dir, gone_token())), had_gone_plan && c.gone_plan_kept);
    // This run's own plan is never touched.
    const bool runs = c.plan == Plan::this_run || c.plan == Plan::gone_and_this_run;
    EXPECT_EQ(fs::exists(instance::content_plan_path(dir, files::run_token())), runs);
  }

  // The folder back where it was: the entry was kept for it, and the plan is
  // settled now that its file is seen.
  const fs::path moved = files::instance_dir(data, "moved");
  fs::rename(moved / "mods-away", moved / "mods");
  running.clear();
  leftovers::sweep_data_dir(data, {.records = &locks});
  EXPECT_TRUE(instance::read_instance_meta(moved).content.contains("mods/a.jar"));
  EXPECT_EQ(test::read_file(moved / "mods" / "a.jar"), "a bytes");
  EXPECT_FALSE(fs::exists(instance::content_plan_path(moved, gone_token())));
  // Its job ended with no file: this run's plan went with it, and the
  // killed run's plan is alone.
  const fs::path retried = files::instance_dir(data, "retried");
  EXPECT_FALSE(fs::exists(instance::content_plan_path(retried, files::run_token())));
  EXPECT_FALSE(instance::read_instance_meta(retried).content.contains("mods/r.jar"));
  EXPECT_FALSE(fs::exists(instance::content_plan_path(retried, gone_token())));
  EXPECT_TRUE(instance::read_instance_meta(files::instance_dir(data, "running")).content.contains("mods/r.jar"));
}

// A plan names a folder that can be found again, or it is not made: a kind's
// folder that is missing or not a folder fails the plan, and a link in its
// place is planned as the folder it leads to.
TEST(PlannedEntries, APlanIsNeverMadeWithAnUnknownFolder) {
  test::TempDir tmp;
  const fs::path dir = files::instance_dir(tmp.path(), "a");
  fs::create_directories(dir);
  instance::RecordLocks locks;
  const std::map<std::string, instance::ContentRef> entries{{"mods/a.jar", ref_of("P", "1")}};
  EXPECT_THROW(locks.plan_content(dir, "a", entries), Error);
  test::write_file(dir / "mods", "a file");
  EXPECT_THROW(locks.plan_content(dir, "a", entries), Error);
  EXPECT_TRUE(instance::read_content_plans(dir).empty());
  fs::remove(dir / "mods");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink("elsewhere", dir / "mods");
  const auto entry = instance::planned_entry(dir, "mods/a.jar", ref_of("P", "1"));
  EXPECT_TRUE(entry.folder_link);
  struct stat target {};
  ASSERT_EQ(::stat((dir / "elsewhere").c_str(), &target), 0);
  EXPECT_EQ(entry.folder_ino, static_cast<std::uint64_t>(target.st_ino));
  EXPECT_EQ(entry.folder_dev, static_cast<std::uint64_t>(target.st_dev));
  {
    auto hold = locks.plan_content(dir, "a", entries);
    const auto plans = instance::read_content_plans(dir);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].entries.at("mods/a.jar"), entry);
  }
  EXPECT_TRUE(instance::read_content_plans(dir).empty());
}

// The plan file is the launcher's own, but read back it is bounded like any
// record: a plan of nothing but brackets, or nested deep under a key nobody
// reads, or one with more values than a plan has, is passed over without
// building it, in a child with a fixed budget.
TEST(PlannedEntries, AHostilePlanIsReadWithinTheRecordBounds) {
  test::TempDir tmp;
  const fs::path dir = files::instance_dir(tmp.path(), "a");
  fs::create_directories(dir / "mods");
  instance::RecordLocks locks;
  {
    auto held = locks.lock("a");
    instance::write_content_plan(dir, gone_token(), {{"mods/a.jar", instance::planned_entry(dir, "mods/a.jar",
                                                                                              ref_of("P", "1"))}});
  }
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string brackets(4 * kMiB - 16, '[');
  std::string many = "{\"entries\":[";
  while (many.size() < 4 * kMiB - 64) many += "[0,0,false,0,0,\"k\",\"p\",\"v\"],";
  many += "[0,0,false,0,0,\"k\",\"p\",\"v\"]]}";
  const std::vector<std::string> hostile = {brackets, "{\"x\":" + brackets, many};
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(i);
    test::write_file(instance::content_plan_path(dir, "tw000000000000010" + std::to_string(i)), hostile[i]);
  }
  // Peak resident growth in KiB of reading every plan, or -3 when the plans
  // read are not the one good plan.
  const long grown = test::with_memory_room(256 * kMiB, [&]() -> long {
    const long before = peak_rss_reset_kib();
    const auto plans = instance::read_content_plans(dir);
    if (plans.size() != 1 || plans[0].mark != gone_token()) return -3;
    return peak_rss_kib() - before;
  });
  EXPECT_GE(grown, 0);
  EXPECT_LT(grown, 32 * 1024);
}

// Switching a planned file on and off renames it under the record's lock,
// so the sweep, which looks for it under that lock, always finds it under
// one of its names.
TEST(PlannedEntries, ASwitchRacingTheSweepNeverHidesThePlannedFile) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  const fs::path dir = files::instance_dir(data, "a");
  instance::RecordLocks locks;
  auto meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
  meta.content["mods/a.jar"] = ref_of("P", "1");
  fs::create_directories(dir);
  instance::write_instance_meta(dir, meta);
  test::write_file(dir / "mods" / "a.jar", "a bytes");

  // Switched on and off for as long as the sweeps go on, then left on.
  std::atomic<bool> sweeping{true};
  std::thread switching([&] {
    std::string name = "a.jar";
    auto flip = [&](bool on) { name = set_content_file_enabled(locks, "a", dir, ContentKind::mod, name, on); };
    while (sweeping) flip(name != "a.jar");
    if (name != "a.jar") flip(true);
  });
  constexpr int kSweeps = 300;
  int dropped_at = -1;
  for (int i = 0; i < kSweeps && dropped_at < 0; ++i) {
    // A seen file settles the plan: each sweep gets it afresh.
    plant_gone_plan(locks, dir, "a", {{"mods/a.jar", ref_of("P", "1")}});
    if (drop_unplaced_entries(locks, data, "a")) dropped_at = i;
  }
  sweeping = false;
  switching.join();
  EXPECT_EQ(dropped_at, -1);
  EXPECT_TRUE(instance::read_instance_meta(dir).content.contains("mods/a.jar"));
  EXPECT_EQ(test::read_file(dir / "mods" / "a.jar"), "a bytes");
}

}  // namespace
}  // namespace tw::content
