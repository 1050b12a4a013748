#include "leftovers/leftovers.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "files/data_dir.hpp"
#include "instance/listing.hpp"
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

// Only where the launcher writes through temporaries; a name of that form in
// the game's or the mods' own folders is theirs.
TEST(Leftovers, DeadTemporariesGoOnlyFromTheLaunchersOwnFolders) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  const pid_t dead = dead_pid();
  struct Case {
    std::string target;
    bool swept;
  };
  const std::vector<Case> cases = {
      {"settings.json", true},
      {"libraries/org/x/1/x-1.jar", true},
      {"versions/1.21.1/1.21.1.jar", true},
      {"assets/objects/ab/abcdef", true},
      {"assets/indexes/17.json", true},
      {"cache/modpack-1.mrpack", true},
      {"runtimes/temurin-21/release", true},
      {"skins/library.json", true},
      {"synced/options.txt", true},
      {"instances/a/options.txt", true},
      {"instances/a/.cache/brand.png", true},
      {"instances/a/.tarnwick/backups/1/tarnwick-content.json", true},
      {"instances/a/mods/sodium.jar", true},
      {"instances/a/resourcepacks/pack.zip", true},
      {"instances/a/shaderpacks/shader.zip", true},
      {"instances/a/saves/My World/level.dat", false},
      {"instances/a/saves/My World/datapacks/pack.zip", false},
      {"instances/a/saves/World/region/r.0.0.mca", false},
      {"instances/a/config/settings", false},
      {"instances/a/config/sodium-options.json", false},
      {"instances/a/mods/sub/inner.jar", false},
      {"instances/a/schematics/house.litematic", false},
      {"backups/a/mods-1.zip", false},
  };
  std::set<std::string> kept;
  for (const auto& c : cases) {
    const fs::path file = data / c.target;
    const fs::path folder = fs::path(c.target).parent_path();
    const std::string name = file.filename().string();
    write_file(file, "whole");
    kept.insert(c.target);
    for (const std::string& temporary : {fmt::format(".{}.{}-3.part", name, dead), fmt::format(".{}.{}.part", name, dead)}) {
      write_file(file.parent_path() / temporary, "half");
      if (!c.swept) kept.insert((folder / temporary).string());
    }
    // This process's own, and numbers no process can have, stay everywhere.
    for (const std::string& temporary : {fmt::format(".{}.{}-1.part", name, ::getpid()), fmt::format(".{}.0.part", name),
                                         fmt::format(".{}.999999999.part", name)}) {
      write_file(file.parent_path() / temporary, "mine");
      kept.insert((folder / temporary).string());
    }
  }
  write_file(data / "instances" / "a" / "tarnwick.json", "{}");
  write_file(data / "notes.part", "x");
  kept.insert("instances/a/tarnwick.json");
  kept.insert("notes.part");
  // Links are not followed: a dead temporary behind one stays, whether the
  // link is inside an instance, an instance itself or a launcher folder.
  test::TempDir outside;
  write_file(outside / fmt::format(".x.{}.part", dead), "outside");
  fs::create_directory_symlink(outside.path(), data / "instances" / "a" / "linked");
  fs::create_directory_symlink(outside.path(), data / "instances" / "b");
  fs::create_directory_symlink(outside.path(), data / "instances" / "a" / ".tarnwick" / "linked");
  kept.insert("instances/a/linked");
  kept.insert("instances/b");
  kept.insert("instances/a/.tarnwick/linked");

  sweep_data_dir(data);
  std::set<std::string> files;
  for (const auto& p : tree(data))
    if (!p.ends_with("/")) files.insert(p);
  EXPECT_EQ(files, kept);
  EXPECT_EQ(test::read_file(outside / fmt::format(".x.{}.part", dead)), "outside");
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
  const fs::path live = chosen / fmt::format(".Live.zip.{}-0.part", ::getpid());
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
