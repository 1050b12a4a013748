#include "leftovers/leftovers.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

namespace tw::leftovers {
namespace {

namespace fs = std::filesystem;
using test::dead_pid;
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

// Both sweeps, the start-up one and the first write into a folder, take
// only what an ended run of the launcher left in the folders it writes its
// temporaries into. Every other folder it writes into (a mod's config, a
// world, a data pack's folder, a pack's own folders, an export's target
// outside the data folder, what lies behind a link) is the user's: a name
// of a temporary's form there stays byte for byte.
TEST(Leftovers, BothSweepsTakeOnlyTheLaunchersOwnTemporariesFromItsOwnFolders) {
  struct Place {
    std::string folder;  // in the data folder; "<outside>" for an export's target
    bool launchers;
  };
  const std::vector<Place> places = {
      {"", true},
      {"libraries/org/x/1", true},
      {"versions/1.21.1", true},
      {"assets/objects/ab", true},
      {"assets/indexes", true},
      {"cache", true},
      {"cache/brand", true},
      {"runtimes/temurin-21", true},
      {"skins", true},
      {"synced", true},
      {"instances/a", true},
      {"instances/a/.cache", true},
      {"instances/a/.tarnwick/backups/1", true},
      {"instances/a/.backups/sync-1", true},
      {"instances/a/mods", true},
      {"instances/a/resourcepacks", true},
      {"instances/a/shaderpacks", true},
      {"instances/a/config", false},
      {"instances/a/config/mymod", false},
      {"instances/a/saves/My World", false},
      {"instances/a/saves/My World/datapacks", false},
      {"instances/a/saves/World/region", false},
      {"instances/a/mods/sub", false},
      {"instances/a/resourcepacks/MyPack", false},
      {"instances/a/schematics", false},
      {"synced/resourcepacks", false},
      {"synced/resourcepacks/MyPack/assets", false},
      {"backups/a", false},
      {"instances/linked/mods", false},    // an instance that is a link
      {"instances/b/.tarnwick/linked", false},  // a link inside a launcher's tree
      {"<outside>", false},
  };
  const pid_t dead = dead_pid();
  struct LookAlike {
    std::string name;
    bool an_ended_runs;
  };
  const std::vector<LookAlike> look_alikes = {
      {fmt::format(".draft.txt.{}.part", dead), true},
      {fmt::format(".mymod.json.{}-1.part", dead), true},
      // An earlier run that had this process's id, as every run in a
      // sandbox's own pid namespace has.
      {fmt::format(".t.png.{}.part", ::getpid()), true},
      {fmt::format(".t.png.{}-4.part", ::getpid()), true},
      {fmt::format(".level.dat.{}-0.part", other_token()), true},
      {fmt::format(".options.txt.{}.part", other_token()), true},
      // This run's own, and names that are not a mark of any run.
      {fmt::format(".x.{}-0.part", files::run_token()), false},
      {".x.999999999.part", false},
      {".x.0.part", false},
      {fmt::format("draft.txt.{}.part", dead), false},
      {fmt::format(".{}.part", dead), false},
      {".x.tw0123456789abcdeg-0.part", false},
      {fmt::format(".x.{}.part.bak", dead), false},
  };
  for (const bool at_start_up : {true, false}) {
    SCOPED_TRACE(at_start_up ? "the start-up sweep" : "the first write");
    test::TempDir tmp;
    test::TempDir outside;
    test::TempDir linked;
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

    if (at_start_up) {
      sweep_data_dir(data);
    } else {
      files::temporary_sweep().set_locked_data_folder(data);
      for (const Place& p : places) files::AtomicFile::create(where(p) / "written.bin").commit();
      files::temporary_sweep().set_locked_data_folder(std::nullopt);
    }
    for (const Place& p : places) {
      for (const LookAlike& l : look_alikes) {
        const fs::path file = where(p) / l.name;
        if (p.launchers && l.an_ended_runs) {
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
  write_file(files::instances_dir(data) / "killed-2" / fmt::format(".tarnwick.json.{}.part", dead_pid()), "half");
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
    write_file(folder / fmt::format(".tarnwick.json.{}-1.part", ::getpid()), "{\"id\"");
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
  test::TempDir chosen;  // the user's folder, outside the data folder
  const pid_t dead = dead_pid();
  const fs::path crashed = chosen / fmt::format(".World.zip.{}-0.part", dead);
  const fs::path finished = chosen / fmt::format(".Other.zip.{}-1.part", dead);
  const fs::path odd = chosen / "caf\xe9" / fmt::format(".W.zip.{}-2.part", dead);
  write_file(crashed, "half an export");
  write_file(odd, "half");
  register_export_temporary(data, crashed);
  register_export_temporary(data, finished);
  register_export_temporary(data, odd);
  register_export_temporary(data, crashed);  // once is enough
  unregister_export_temporary(data, finished);
  EXPECT_TRUE(fs::exists(data / kExportTemporariesFile));

  // Listed files that are not a dead process's temporary are never removed.
  write_file(chosen / "World.zip", "the user's file");
  register_export_temporary(data, chosen / "World.zip");
  const fs::path live = chosen / fmt::format(".Live.zip.{}-0.part", files::run_token());
  write_file(live, "being written");
  register_export_temporary(data, live);

  sweep_data_dir(data);
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(odd));
  EXPECT_EQ(test::read_file(chosen / "World.zip"), "the user's file");
  EXPECT_TRUE(fs::exists(live));
  // The sweep runs beside this run's exports: what this process listed stays
  // listed (it alone: taking it off leaves no list behind), the rest is done
  // with.
  EXPECT_TRUE(fs::exists(data / kExportTemporariesFile));
  unregister_export_temporary(data, live);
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
  nlohmann::json list = entries;
  write_file(data / kExportTemporariesFile, list.dump());

  sweep_data_dir(data);
  EXPECT_EQ(test::read_file(important), victim);
  EXPECT_EQ(test::read_file(chosen / "sub" / "keep.txt"), victim);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(data / kExportTemporariesFile));
}

// An export never writes into the data folder, so an entry naming a place
// there was put on the list by someone else: refused, by its text or by
// where its folder really is, and nothing it names is removed.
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

  sweep_data_dir(data);
  for (const fs::path& v : victims) EXPECT_EQ(test::read_file(v), "the user's " + v.filename().string()) << v;
  EXPECT_FALSE(fs::exists(crashed));
  EXPECT_FALSE(fs::exists(data / kExportTemporariesFile));
}

// The export's own temporary, as AtomicFile makes it, is what gets listed.
TEST(Leftovers, AnAtomicFilesTemporaryCanBeListed) {
  test::TempDir tmp;
  test::TempDir chosen;
  files::AtomicFile out = files::AtomicFile::create(chosen / "World.zip");
  register_export_temporary(tmp.path(), out.temporary());
  out.write("zip");
  out.commit();
  unregister_export_temporary(tmp.path(), out.temporary());
  EXPECT_FALSE(fs::exists(tmp / kExportTemporariesFile));
  EXPECT_EQ(test::read_file(chosen / "World.zip"), "zip");
}

}  // namespace
}  // namespace tw::leftovers
