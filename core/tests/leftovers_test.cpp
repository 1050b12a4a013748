#include "leftovers/leftovers.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/atomic_file.hpp"
#include "files/data_dir.hpp"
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

TEST(Leftovers, DeadTemporariesGoFromTheWholeDataTree) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  const pid_t dead = dead_pid();
  const std::vector<std::string> planted = {
      "libraries/org/x/1/x-1.jar",
      "versions/1.21.1/1.21.1.jar",
      "assets/objects/ab/abcdef",
      "assets/indexes/17.json",
      "cache/modpack-1.mrpack",
      "runtimes/temurin-21/release",
      "backups/a/mods-1.zip",
      "instances/a/.cache/brand.png",
      "instances/a/mods/sodium.jar",
      "instances/a/saves/World/datapacks/pack.zip",
      "instances/a/saves/World/region/r.0.0.mca",
      "settings.json",
  };
  std::set<std::string> kept;
  for (const auto& p : planted) {
    const fs::path file = data / p;
    write_file(file, "whole");
    write_file(file.parent_path() / fmt::format(".{}.{}-3.part", file.filename().string(), dead), "half");
    write_file(file.parent_path() / fmt::format(".{}.{}.part", file.filename().string(), dead), "half");
    // This process's own, and a name that only looks like one, stay.
    write_file(file.parent_path() / fmt::format(".{}.{}-1.part", file.filename().string(), ::getpid()), "mine");
    kept.insert(p);
    kept.insert((fs::path(p).parent_path() / fmt::format(".{}.{}-1.part", file.filename().string(), ::getpid())).string());
  }
  write_file(data / "instances" / "a" / "tarnwick.json", "{}");
  write_file(data / "notes.part", "x");
  kept.insert("instances/a/tarnwick.json");
  kept.insert("notes.part");
  // Links are not followed: a dead temporary behind one stays.
  test::TempDir outside;
  write_file(outside / fmt::format(".x.{}.part", dead), "outside");
  fs::create_directory_symlink(outside.path(), data / "instances" / "a" / "linked");
  kept.insert("instances/a/linked");

  sweep_data_dir(data);
  std::set<std::string> files;
  for (const auto& p : tree(data))
    if (!p.ends_with("/")) files.insert(p);
  EXPECT_EQ(files, kept);
  EXPECT_TRUE(fs::exists(outside / fmt::format(".x.{}.part", dead)));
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
