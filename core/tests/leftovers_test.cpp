#include "leftovers/leftovers.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "files/data_dir.hpp"
#include "instance/content_plan.hpp"
#include "instance/listing.hpp"
#include "instance/meta.hpp"
#include "instance/record_lock.hpp"
#include "java/install_parts.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/mount_namespace.hpp"

namespace tw::leftovers {
namespace {

namespace fs = std::filesystem;
using test::dead_pid;
using test::in_own_mount_namespace;
using test::write_file;

// Every file below `root`, relative; folders end in "/".
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(root).string();
    out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return out;
}

// A token of a run that is not this one.
std::string other_token() {
  return files::run_token() == "tw00000000000000ff" ? "tw00000000000000fe" : "tw00000000000000ff";
}

// Which marks a sweep takes in a folder.
enum class Takes { nothing, tokens, tokens_and_pids };

// The mark in a planted name, as the run that sweeps sees it.
enum class Mark { none, this_run, other_run, dead_pid, own_pid };

bool taken(Takes takes, Mark mark) {
  if (mark == Mark::other_run) return takes != Takes::nothing;
  if (mark == Mark::dead_pid || mark == Mark::own_pid) return takes == Takes::tokens_and_pids;
  return false;
}

// A child run (a process of its own) takes this run's token for another
// run's, and this process's id for a live process's.
Mark seen_from_a_child(Mark mark) {
  if (mark == Mark::this_run) return Mark::other_run;
  if (mark == Mark::own_pid) return Mark::none;
  return mark;
}

// Every sweep takes only what an ended run of the launcher left in the
// folders it writes its temporaries into, and a process id (an earlier
// version's mark) only where the launcher alone writes: in an instance's
// folder and its content folders, which the game, packs and the user fill
// too, a name with a process id may be anyone's. Every other folder it
// writes into (a mod's config, a world, a data pack's folder, a pack's own
// folders, an export's target outside the data folder, what lies behind a
// link) is the user's: a name of a temporary's form there stays byte for
// byte. The list of export temporaries removes only what lies outside the
// data folder, however the entry reaches the folder: by its own spelling, a
// link to the data folder, or a bind mount of it or of a folder inside it.
TEST(Leftovers, EverySweepTakesOnlyTheLaunchersOwnTemporariesFromItsOwnFolders) {
  using enum Takes;
  struct Place {
    std::string folder;  // in the data folder; "<outside>" for an export's target
    Takes sweeps;        // what the start-up sweep and the first write take there
    Takes list;          // what a listed entry naming a file there takes
  };
  const std::vector<Place> places = {
      {"", tokens_and_pids, nothing},
      {"libraries/org/x/1", tokens_and_pids, nothing},
      {"versions/1.21.1", tokens_and_pids, nothing},
      {"assets/objects/ab", tokens_and_pids, nothing},
      {"assets/indexes", tokens_and_pids, nothing},
      {"cache", tokens_and_pids, nothing},
      {"cache/brand", tokens_and_pids, nothing},
      {"runtimes/temurin-21", tokens_and_pids, nothing},
      {"skins", tokens_and_pids, nothing},
      {"synced", tokens, nothing},
      {"instances/a", tokens, nothing},
      {"instances/a/.cache", tokens, nothing},
      {"instances/a/.tarnwick/backups/1", tokens, nothing},
      {"instances/a/.backups/sync-1", tokens, nothing},
      {"instances/a/mods", tokens, nothing},
      {"instances/a/resourcepacks", tokens, nothing},
      {"instances/a/shaderpacks", tokens, nothing},
      {"instances/a/config", nothing, nothing},
      {"instances/a/config/mymod", nothing, nothing},
      {"instances/a/saves/My World", nothing, nothing},
      {"instances/a/saves/My World/datapacks", nothing, nothing},
      {"instances/a/saves/World/region", nothing, nothing},
      {"instances/a/mods/sub", nothing, nothing},
      {"instances/a/resourcepacks/MyPack", nothing, nothing},
      {"instances/a/schematics", nothing, nothing},
      {"synced/resourcepacks", nothing, nothing},
      {"synced/resourcepacks/MyPack/assets", nothing, nothing},
      {"backups/a", nothing, nothing},
      // Behind a link the folder lies outside: an export may have written there.
      {"instances/linked/mods", nothing, tokens_and_pids},        // an instance that is a link
      {"instances/b/.tarnwick/linked", nothing, tokens_and_pids},  // a link inside a launcher's tree
      {"<outside>", nothing, tokens_and_pids},
  };
  const pid_t dead = dead_pid();
  struct LookAlike {
    std::string name;
    Mark mark;
  };
  const std::vector<LookAlike> look_alikes = {
      {fmt::format(".draft.txt.{}.part", dead), Mark::dead_pid},
      {fmt::format(".mymod.json.{}-1.part", dead), Mark::dead_pid},
      {fmt::format(".x.jar.{}.part", dead), Mark::dead_pid},
      // An earlier run that had this process's id, as every run in a
      // sandbox's own pid namespace has.
      {fmt::format(".t.png.{}.part", ::getpid()), Mark::own_pid},
      {fmt::format(".t.png.{}-4.part", ::getpid()), Mark::own_pid},
      {fmt::format(".level.dat.{}-0.part", other_token()), Mark::other_run},
      {fmt::format(".options.txt.{}.part", other_token()), Mark::other_run},
      // This run's own, and names that are not a mark of any run.
      {fmt::format(".x.{}-0.part", files::run_token()), Mark::this_run},
      {".x.999999999.part", Mark::none},
      {".x.0.part", Mark::none},
      {fmt::format("draft.txt.{}.part", dead), Mark::none},
      {fmt::format(".{}.part", dead), Mark::none},
      {".x.tw0123456789abcdeg-0.part", Mark::none},
      {fmt::format(".x.{}.part.bak", dead), Mark::none},
  };
  enum class Sweep { start_up, first_write, listed, listed_through_bind_mounts };
  for (const Sweep sweep : {Sweep::start_up, Sweep::first_write, Sweep::listed, Sweep::listed_through_bind_mounts}) {
    SCOPED_TRACE(sweep == Sweep::start_up      ? "the start-up sweep"
                 : sweep == Sweep::first_write ? "the first write"
                 : sweep == Sweep::listed      ? "the start-up sweep, every file listed"
                                               : "a child run's start-up sweep, listed through bind mounts");
    test::TempDir tmp;
    test::TempDir outside;
    test::TempDir linked;
    test::TempDir second;  // where the data folder and its config folder are bound
    const fs::path data = tmp.path();
    fs::create_directories(data / "instances" / "b" / ".tarnwick");
    fs::create_directory_symlink(linked.path(), data / "instances" / "linked");
    fs::create_directory_symlink(linked.path(), data / "instances" / "b" / ".tarnwick" / "linked");
    // Written through the links where a folder lies behind one.
    auto where = [&](const Place& p) {
      if (p.folder == "<outside>") return outside.path();
      return p.folder.empty() ? data : data / p.folder;
    };
    for (const Place& p : places)
      for (const LookAlike& l : look_alikes) write_file(where(p) / l.name, "the user's \x01\xff " + l.name);

    const fs::path bound = second / "data";
    const fs::path config = data / "instances" / "a" / "config";
    const fs::path bound_config = second / "config";
    fs::create_directories(bound);
    fs::create_directories(bound_config);
    std::vector<std::string> entries;
    auto list = [&](const fs::path& file) { entries.push_back(text::percent_encode_segment(file.native())); };
    if (sweep == Sweep::listed) {
      fs::create_directory_symlink(data, second / "data-link");
      for (const Place& p : places)
        for (const LookAlike& l : look_alikes) {
          list(where(p) / l.name);
          if (p.list == nothing) list(second / "data-link" / (where(p) / l.name).lexically_relative(data));
        }
    } else if (sweep == Sweep::listed_through_bind_mounts) {
      for (const Place& p : places)
        for (const LookAlike& l : look_alikes) {
          const fs::path file = where(p) / l.name;
          if (p.list != nothing) {
            list(file);
            continue;
          }
          list(bound / file.lexically_relative(data));
          const fs::path in_config = file.lexically_relative(config);
          if (!in_config.empty() && *in_config.begin() != "..") list(bound_config / in_config);
        }
    }
    if (!entries.empty()) write_file(data / kExportTemporariesFile, nlohmann::json(entries).dump());

    bool child = false;
    TemporariesList exports(data);
    if (sweep == Sweep::first_write) {
      files::temporary_sweep().set_locked_data_folder(data);
      for (const Place& p : places) files::AtomicFile::create(where(p) / "written.bin").commit();
      files::temporary_sweep().set_locked_data_folder(std::nullopt);
    } else if (sweep == Sweep::listed_through_bind_mounts) {
      const int status = in_own_mount_namespace({{data, bound}, {config, bound_config}}, [&] { sweep_data_dir(data, {.exports = &exports}); });
      if (status == 77) GTEST_SKIP() << "no mount namespace of its own can be made here";
      ASSERT_EQ(status, 0);
      child = true;
    } else {
      sweep_data_dir(data, {.exports = &exports});
    }
    for (const Place& p : places) {
      for (const LookAlike& l : look_alikes) {
        const fs::path file = where(p) / l.name;
        const Mark mark = child ? seen_from_a_child(l.mark) : l.mark;
        const bool listed = sweep == Sweep::listed || sweep == Sweep::listed_through_bind_mounts;
        if (taken(p.sweeps, mark) || (listed && taken(p.list, mark))) {
          EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << p.folder << " " << l.name;
        } else {
          ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << p.folder << " " << l.name;
          EXPECT_EQ(test::read_file(file), "the user's \x01\xff " + l.name) << p.folder << " " << l.name;
        }
      }
    }
  }
}

// Only real folders are entered on the way to a place, and only plain files
// of a temporary's name are removed.
TEST(Leftovers, TheSweepsFollowNoLinkAndRemoveOnlyPlainFiles) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  test::TempDir outside;
  const std::string name = fmt::format(".x.{}-0.part", other_token());
  write_file(outside / "precious.txt", "precious");
  write_file(outside / "mods" / name, "outside");
  fs::create_directories(data / "instances" / "a" / "mods");
  fs::create_symlink(outside / "precious.txt", data / "instances" / "a" / "mods" / name);
  fs::create_directories(data / "instances" / "a" / "resourcepacks" / name);
  fs::create_directory_symlink(outside.path(), data / "versions");
  fs::create_directory_symlink(outside / "mods", data / "instances" / "a" / "shaderpacks");

  sweep_data_dir(data);
  files::temporary_sweep().set_locked_data_folder(data);
  files::AtomicFile::create(data / "versions" / "mods" / "x").commit();
  files::AtomicFile::create(data / "instances" / "a" / "shaderpacks" / "y").commit();
  files::temporary_sweep().set_locked_data_folder(std::nullopt);
  EXPECT_EQ(test::read_file(outside / "mods" / name), "outside");
  EXPECT_EQ(test::read_file(outside / "precious.txt"), "precious");
  EXPECT_TRUE(fs::is_symlink(data / "instances" / "a" / "mods" / name));
  EXPECT_TRUE(fs::is_directory(data / "instances" / "a" / "resourcepacks" / name));
  sweep_data_dir(tmp.path() / "nothing");  // never fails
}

TEST(Leftovers, UnfinishedImportsAndRecordlessEmptyInstancesGo) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  write_file(files::cache_dir(data) / "import-1700000000000-3" / "mods" / "a.jar", "unpacked");
  fs::create_directories(files::cache_dir(data) / "import-1700000000000-4");
  write_file(files::cache_dir(data) / "import-notes.txt", "a file, not an unpack folder");
  write_file(files::cache_dir(data) / "studio" / "x.zip", "kept");
  // What the unpack folder links to is not touched.
  test::TempDir outside;
  write_file(outside / "keep.txt", "outside");
  fs::create_directories(files::cache_dir(data) / "import-1700000000000-5");
  fs::create_directory_symlink(outside.path(), files::cache_dir(data) / "import-1700000000000-5" / "link");

  fs::create_directories(files::instances_dir(data) / "killed");
  fs::create_directories(files::instances_dir(data) / "killed-2");
  write_file(files::instances_dir(data) / "killed-2" / fmt::format(".tarnwick.json.{}.part", other_token()), "half");
  write_file(files::instances_dir(data) / "whole" / "tarnwick.json", "{}");
  write_file(files::instances_dir(data) / "files-only" / "mods" / "a.jar", "the user's");

  sweep_data_dir(data);
  EXPECT_EQ(tree(files::cache_dir(data)), (std::set<std::string>{"import-notes.txt", "studio/", "studio/x.zip"}));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "outside");
  EXPECT_EQ(tree(files::instances_dir(data)),
            (std::set<std::string>{"whole/", "whole/tarnwick.json", "files-only/", "files-only/mods/",
                                   "files-only/mods/a.jar"}));
}

// A build of this id reserved its folder in a process that was then killed,
// having written what an install writes long before the record.
std::string killed_build(const fs::path& data, const std::string& name) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string id = files::reserve_instance_dir(data, name);
    const fs::path folder = files::instance_dir(data, id);
    write_file(folder / "options.txt", "fov:1.0");
    write_file(folder / "instance.json", "{}");
    write_file(folder / "mods" / "a.jar", "jar");
    write_file(folder / fmt::format(".tarnwick.json.{}.part", files::numbered_mark(1)), "{\"id\"");
    [[maybe_unused]] const auto n = ::write(fds[1], id.data(), id.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string id(256, '\0');
  const auto n = ::read(fds[0], id.data(), id.size());
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  id.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return id;
}

TEST(Leftovers, AKilledBuildsFolderGoesWholeAndItsNameIsFreeAgain) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  const std::string id = killed_build(data, "Survival");
  ASSERT_EQ(id, "survival");
  const fs::path folder = files::instance_dir(data, id);
  ASSERT_TRUE(fs::exists(folder / files::kUnfinishedMarker));
  EXPECT_TRUE(instance::load_instances(data).empty());
  // What the folder links to stays as it is.
  test::TempDir outside;
  write_file(outside / "keep.txt", "outside");
  fs::create_directory_symlink(outside.path(), folder / "config");
  fs::create_symlink(outside / "keep.txt", folder / "options-link.txt");

  // Finished, killed before its mark went: the instance stays, unmarked.
  const std::string finished = killed_build(data, "Creative");
  write_file(files::instance_dir(data, finished) / "tarnwick.json", "{}");
  // A mark in a folder that is a link, or in one this run builds, is left.
  test::TempDir elsewhere;
  write_file(elsewhere / "world" / "level.dat", "the user's world");
  write_file(elsewhere / files::kUnfinishedMarker, "1");
  fs::create_directory_symlink(elsewhere.path(), files::instances_dir(data) / "linked");
  const std::string building = files::reserve_instance_dir(data, "Building");
  write_file(files::instance_dir(data, building) / "options.txt", "fov:1.0");

  sweep_data_dir(data);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "outside");
  EXPECT_EQ(tree(files::instance_dir(data, finished)),
            (std::set<std::string>{"instance.json", "mods/", "mods/a.jar", "options.txt", "tarnwick.json"}));
  EXPECT_EQ(test::read_file(elsewhere / "world" / "level.dat"), "the user's world");
  EXPECT_TRUE(fs::exists(elsewhere / files::kUnfinishedMarker));
  EXPECT_TRUE(fs::exists(files::instance_dir(data, building) / files::kUnfinishedMarker));
  EXPECT_TRUE(fs::exists(files::instance_dir(data, building) / "options.txt"));
  EXPECT_EQ(files::reserve_instance_dir(data, "Survival"), "survival");
}

// Every run in a sandbox's own pid namespace may get the same pid: a mark
// holding this process's id is an earlier run's, never this run's, so the
// killed build's folder goes and its name is free again.
TEST(Leftovers, AMarkHoldingThisProcesssIdIsAnEarlierRunsOwn) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  const std::string pid = std::to_string(::getpid());
  const fs::path killed = files::instances_dir(data) / "survival";
  write_file(killed / files::kUnfinishedMarker, pid);
  write_file(killed / "mods" / "a.jar", "jar");
  const fs::path finished = files::instances_dir(data) / "creative";
  write_file(finished / files::kUnfinishedMarker, pid);
  write_file(finished / "tarnwick.json", "{}");
  const fs::path other = files::instances_dir(data) / "other";
  write_file(other / files::kUnfinishedMarker, other_token());
  // Older than this run, as a killed run's folders are.
  const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::path& p : {killed / files::kUnfinishedMarker, finished / files::kUnfinishedMarker,
                            other / files::kUnfinishedMarker, killed, finished, other})
    fs::last_write_time(p, before);
  const std::string building = files::reserve_instance_dir(data, "Building");
  fs::last_write_time(files::instance_dir(data, building) / files::kUnfinishedMarker, before);
  EXPECT_EQ(test::read_file(files::instance_dir(data, building) / files::kUnfinishedMarker), files::run_token());

  sweep_data_dir(data, {.run_began = fs::file_time_type::clock::now()});
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(tree(finished), std::set<std::string>{"tarnwick.json"});
  EXPECT_TRUE(fs::exists(files::instance_dir(data, building) / files::kUnfinishedMarker));
  EXPECT_EQ(files::reserve_instance_dir(data, "Survival"), "survival");
}

// A catalogue install plans and writes its entries before its downloads:
// killed in between, it left entries whose files never came. The next start
// takes those out, but never one a running install of its own has planned,
// nor one whose file it cannot see for sure.
TEST(Leftovers, EntriesWhoseFileNeverCameGoUnlessARunningJobPlannedThem) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  const fs::path folder = files::instance_dir(data, "a");
  test::TempDir elsewhere;
  auto meta = instance::new_instance_meta("a", "A", "1.21.1", "0.16.9", "blank", 4096, {});
  auto ref = [](const std::string& project) {
    return instance::ContentRef{project, project + "-1", "1", project, std::nullopt, instance::ContentKind::mod};
  };
  const std::vector<std::string> keys = {"mods/iris.jar",          "mods/sodium.jar",      "mods/off.jar",
                                         "mods/planned.jar",       "resourcepacks/pack.zip", "shaderpacks/s.zip",
                                         "mods/sub/deeper.jar"};
  for (const auto& key : keys) {
    meta.content[key] = ref(key);
    meta.hash_cache[key] = instance::HashEntry{3, 1, std::string(40, 'a')};
  }
  fs::create_directories(folder);
  instance::write_instance_meta(folder, meta);
  write_file(folder / "mods" / "sodium.jar", "jar");
  write_file(folder / "mods" / "off.jar.disabled", "jar");
  fs::create_directory_symlink(elsewhere.path(), folder / "resourcepacks");  // its files may be out of reach
  fs::create_directories(folder / "shaderpacks");
  // The killed run's plan of them all.
  instance::PlannedEntries plan;
  for (const auto& key : keys) plan.emplace(key, instance::planned_entry(folder, key, ref(key)));
  instance::write_content_plan(folder, other_token(), plan);
  // The link now leads elsewhere (the disk it reached not mounted): the
  // folder planned through it is out of reach.
  test::TempDir mount_point;
  fs::remove(folder / "resourcepacks");
  fs::create_directory_symlink(mount_point.path(), folder / "resourcepacks");
  // Another instance reached through a link is not this data folder's.
  test::TempDir linked;
  write_file(linked / "tarnwick.json", test::read_file(folder / "tarnwick.json"));
  fs::create_directory_symlink(linked.path(), files::instances_dir(data) / "linked");
  const std::string linked_record = test::read_file(linked / "tarnwick.json");

  instance::RecordLocks locks;
  sweep_data_dir(data);  // without the run's record locks, no record is touched
  EXPECT_EQ(instance::read_instance_meta(folder), meta);
  {
    const auto planned = locks.plan_content(folder, "a", {{"mods/planned.jar", ref("mods/planned.jar")}});
    sweep_data_dir(data, {.records = &locks});
  }
  const auto after = instance::read_instance_meta(folder);
  std::vector<std::string> kept;
  for (const auto& [key, _] : after.content) kept.push_back(key);
  EXPECT_EQ(kept, (std::vector<std::string>{"mods/off.jar", "mods/planned.jar", "mods/sodium.jar",
                                            "mods/sub/deeper.jar", "resourcepacks/pack.zip"}));
  EXPECT_EQ(after.hash_cache.size(), kept.size());
  EXPECT_FALSE(after.hash_cache.contains("mods/iris.jar"));
  EXPECT_EQ(test::read_file(linked / "tarnwick.json"), linked_record);

  // The plan went with its job: the next sweep takes its entry too.
  sweep_data_dir(data, {.records = &locks});
  EXPECT_FALSE(instance::read_instance_meta(folder).content.contains("mods/planned.jar"));
}

// An install killed between its download and its move left the archive and
// the unpack folder, named after the runtime; nothing else in `runtimes` is
// known to be one of those.
TEST(Leftovers, AKilledRuntimeInstallsArchiveAndUnpackFolderGo) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  const fs::path runtimes = files::runtimes_dir(data);
  test::TempDir outside;
  write_file(outside / "keep.txt", "outside");
  write_file(runtimes / "temurin-21.partial" / "jre" / "bin" / "java", "half");
  fs::create_directory_symlink(outside.path(), runtimes / "temurin-21.partial" / "jre" / "out");
  write_file(runtimes / "temurin-21.partial.tar.gz", "45 MB");
  write_file(runtimes / "temurin-17.partial.zip", "45 MB");
  write_file(runtimes / "temurin-21" / "bin" / "java", "installed");
  write_file(runtimes / "OpenJDK21U-jre_x64_linux.tar.gz", "not known to be ours");
  write_file(runtimes / "temurin-jdk-21.partial.tar.gz", "not ours");
  write_file(runtimes / "mine.partial" / "x", "not ours");
  fs::create_symlink(outside / "keep.txt", runtimes / "temurin-8.partial.tar.gz");
  fs::create_directory_symlink(outside.path(), runtimes / "temurin-8.partial");

  {
    // An install of this run is under way: nothing of it is touched.
    const auto installing = java::java_install_lock().try_acquire();
    ASSERT_TRUE(installing);
    sweep_data_dir(data);
    EXPECT_TRUE(fs::exists(runtimes / "temurin-21.partial.tar.gz"));
  }
  sweep_data_dir(data);
  EXPECT_EQ(tree(runtimes),
            (std::set<std::string>{"temurin-21/", "temurin-21/bin/", "temurin-21/bin/java",
                                   "OpenJDK21U-jre_x64_linux.tar.gz", "temurin-jdk-21.partial.tar.gz", "mine.partial/",
                                   "mine.partial/x", "temurin-8.partial.tar.gz", "temurin-8.partial"}));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "outside");
}

TEST(Leftovers, ListedExportTemporariesGoAtTheNextStart) {
  test::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  TemporariesList list(data);
  test::TempDir chosen;  // the user's folder, outside the data folder
  const pid_t dead = dead_pid();
  const fs::path crashed = chosen / fmt::format(".World.zip.{}-0.part", dead);
  const fs::path finished = chosen / fmt::format(".Other.zip.{}-1.part", dead);
  const fs::path odd = chosen / "caf\xe9" / fmt::format(".W.zip.{}-2.part", dead);
  write_file(crashed, "half an export");
  write_file(odd, "half");
  register_export_temporary(list, crashed);
  register_export_temporary(list, finished);
  register_export_temporary(list, odd);
  register_export_temporary(list, crashed);  // once is enough
  unregister_export_temporary(list, finished);
  EXPECT_TRUE(fs::exists(data / kExportTemporariesFile));

  // Listed files that are not a dead process's temporary are never removed.
  write_file(chosen / "World.zip", "the user's file");
  register_export_temporary(list, chosen / "World.zip");
  const fs::path live = chosen / fmt::format(".Live.zip.{}-0.part", files::run_token());
  write_file(live, "being written");
  register_export_temporary(list, live);
  // Listed by a run killed before it made the file: the entry goes quietly.
  register_export_temporary(list, chosen / fmt::format(".Never.zip.{}-3.part", other_token()));
  register_export_temporary(list, chosen / "gone" / fmt::format(".Never.zip.{}-4.part", other_token()));

  sweep_data_dir(data, {.exports = &list});
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(odd));
  EXPECT_EQ(test::read_file(chosen / "World.zip"), "the user's file");
  EXPECT_TRUE(fs::exists(live));
  // The sweep runs beside this run's exports: what this process listed stays
  // listed (it alone: taking it off leaves no list behind), the rest is done
  // with.
  EXPECT_TRUE(fs::exists(data / kExportTemporariesFile));
  unregister_export_temporary(list, live);
  EXPECT_FALSE(fs::exists(data / kExportTemporariesFile));
}

// The list is its run's: the sweep changes it only when handed that run's
// list (the App's, whose lock its exports take too); without it the file
// and what it lists stay.
TEST(Leftovers, ListedExportTemporariesAreSweptOnlyThroughTheRunsList) {
  test::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  test::TempDir chosen;
  const fs::path crashed = chosen / fmt::format(".World.zip.{}-0.part", other_token());
  write_file(crashed, "half an export");
  TemporariesList list(data);
  register_export_temporary(list, crashed);

  sweep_data_dir(data);
  EXPECT_TRUE(fs::exists(crashed));
  EXPECT_TRUE(fs::exists(data / kExportTemporariesFile));

  sweep_data_dir(data, {.exports = &list});
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(data / kExportTemporariesFile));
}

// The list is read from the disk, so an entry may be anything: only a dead
// process's temporary, by its own name, in the folder the entry names goes.
TEST(Leftovers, ListedEntriesThatAreNotPlainTemporariesRemoveNothing) {
  test::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  test::TempDir chosen;
  const pid_t dead = dead_pid();
  const std::string victim = "the user's notes \x01\xff";
  const fs::path important = chosen / "important.txt";
  write_file(important, victim);
  write_file(chosen / "sub" / "keep.txt", victim);
  // A link of a temporary's name leads to the user's file.
  const fs::path link = chosen / fmt::format(".link.zip.{}-0.part", dead);
  fs::create_symlink(important, link);
  const fs::path crashed = chosen / fmt::format(".World.zip.{}-0.part", dead);
  write_file(crashed, "half an export");

  const std::string base = text::percent_encode_segment(chosen.path().native());
  const std::vector<std::string> entries = {
      base + "%2Fimportant.txt%00%2F.x.999999999.part",
      base + fmt::format("%2Fimportant.txt%00%2F.x.{}.part", dead),
      base + fmt::format("%2Fimportant.txt%0A%2F.x.{}.part", dead),
      base + fmt::format("%2Fsub%2Fkeep.txt%C2%85%2F.x.{}.part", dead),
      base + fmt::format("%2Fsub%2F..%2F.x.{}.part", dead),
      base + fmt::format("%2F.%2F.x.{}.part", dead),
      base + fmt::format("%2F%2F.x.{}.part", dead),
      base + fmt::format("%2Fimportant.txt%2F.x.{}.part", dead),
      text::percent_encode_segment(link.native()),
      text::percent_encode_segment((chosen / "important.txt").native()),
      fmt::format("important.txt%00%2F.x.{}.part", dead),
      text::percent_encode_segment(crashed.native()),
  };
  const nlohmann::json listed = entries;
  TemporariesList list(data);
  write_file(data / kExportTemporariesFile, listed.dump());

  sweep_data_dir(data, {.exports = &list});
  EXPECT_EQ(test::read_file(important), victim);
  EXPECT_EQ(test::read_file(chosen / "sub" / "keep.txt"), victim);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(data / kExportTemporariesFile));
}

// An export never writes into the data folder, so an entry naming a place
// there was put on the list by someone else: refused, by where its folder
// really is, and nothing it names is removed.
TEST(Leftovers, ListedEntriesInsideTheDataFolderRemoveNothing) {
  test::TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const pid_t dead = dead_pid();
  const fs::path world = data / "instances" / "victim" / "saves" / "My World";
  const fs::path config = data / "instances" / "victim" / "config";
  const std::vector<fs::path> victims = {
      world / fmt::format(".level.dat.{}.part", dead),
      config / fmt::format(".settings.{}.part", dead),
      config / fmt::format(".settings.{}-0.part", other_token()),
      data / "instances" / "victim" / "schematics" / fmt::format(".house.nbt.{}-1.part", other_token()),
  };
  for (const fs::path& v : victims) write_file(v, "the user's " + v.filename().string());
  // The same folders reached from outside: through a link, and through a
  // second spelling of the data folder.
  test::TempDir elsewhere;
  fs::create_directory_symlink(world, elsewhere / "world");
  fs::create_directory_symlink(data, tmp.path() / "data-link");
  const fs::path through_link = elsewhere / "world" / victims[0].filename();
  const fs::path second_spelling = tmp.path() / "data-link" / "instances" / "victim" / "config" / victims[2].filename();
  // A real export outside goes as before.
  const fs::path crashed = elsewhere / fmt::format(".World.zip.{}-0.part", other_token());
  write_file(crashed, "half an export");
  std::vector<std::string> entries;
  for (const fs::path& v : victims) entries.push_back(text::percent_encode_segment(v.native()));
  for (const fs::path& v : {through_link, second_spelling, crashed})
    entries.push_back(text::percent_encode_segment(v.native()));
  write_file(data / kExportTemporariesFile, nlohmann::json(entries).dump());
  TemporariesList list(data);

  sweep_data_dir(data, {.exports = &list});
  for (const fs::path& v : victims) EXPECT_EQ(test::read_file(v), "the user's " + v.filename().string()) << v;
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(data / kExportTemporariesFile));
}

// The export's own temporary, as AtomicFile makes it, is what gets listed.
TEST(Leftovers, AnAtomicFilesTemporaryCanBeListed) {
  test::TempDir tmp;
  test::TempDir chosen;
  TemporariesList list(tmp.path());
  files::AtomicFile out = files::AtomicFile::create(chosen / "World.zip");
  register_export_temporary(list, out.temporary());
  out.write("zip");
  out.commit();
  unregister_export_temporary(list, out.temporary());
  EXPECT_FALSE(fs::exists(tmp / kExportTemporariesFile));
  EXPECT_EQ(test::read_file(chosen / "World.zip"), "zip");
}

}  // namespace
}  // namespace tw::leftovers
