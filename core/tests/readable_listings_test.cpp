// The listings of folders the game and the user fill pass over an entry that
// cannot be read, as a damaged disk or a network mount gives part-way
// through a folder, and list the rest. The failure is the real one: this
// binary's readdir hands one folder's listing an EIO after its first entry.

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "files/data_dir.hpp"
#include "instance/duplicate.hpp"
#include "instance/game_files.hpp"
#include "instance/meta.hpp"
#include "instance/screenshots.hpp"
#include "jumpin/jump_in.hpp"
#include "setup/summary.hpp"
#include "support/fixtures.hpp"

namespace {

// The folder whose next listing fails once, after its first entry.
struct ReadFault {
  // Atomic so that readdir can test it without the lock; the fields below mu are read and written
  // while holding it.
  std::atomic<bool> armed{false};
  std::mutex mu;
  // Device and inode identify the folder, since readdir gets an open stream and no path.
  dev_t dev = 0;
  ino_t ino = 0;
  bool entry_given = false;
};

ReadFault& read_fault() {
  // Built on first use, so a readdir call during static initialisation finds it ready.
  static ReadFault fault;
  return fault;
}

using ReaddirFn = dirent* (*)(DIR*);

ReaddirFn real_readdir() {
  // RTLD_NEXT finds the C library's function behind the one defined below; calling readdir by name
  // would recurse.
  static const ReaddirFn real = reinterpret_cast<ReaddirFn>(::dlsym(RTLD_NEXT, "readdir"));
  return real;
}

}  // namespace

extern "C" struct dirent* readdir(DIR* dir) {
  ReadFault& fault = read_fault();
  if (!fault.armed.load()) return real_readdir()(dir);
  struct stat st {};
  std::lock_guard lock(fault.mu);
  if (::fstat(::dirfd(dir), &st) != 0 || st.st_dev != fault.dev || st.st_ino != fault.ino)
    return real_readdir()(dir);
  // Disarming first makes the failure happen once. A null return also means the end of the folder,
  // and errno is what tells the two apart. The real stream is not advanced here, so a reader that
  // carries on still gets all the remaining entries.
  if (fault.entry_given) {
    fault.armed = false;
    errno = EIO;
    return nullptr;
  }
  dirent* e = real_readdir()(dir);
  // The dot entries do not count, as directory iterators skip them; the error must follow an entry
  // the caller sees.
  if (e != nullptr && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
    fault.entry_given = true;
  return e;
}

namespace tw {
namespace {

namespace fs = std::filesystem;

// While it lives, the next listing of `folder` fails once part-way.
class FailedReadIn {
 public:
  // Throws for an absent folder, as there would be nothing to fail. armed is set last, once the
  // other fields describe this folder.
  explicit FailedReadIn(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) throw std::runtime_error("no folder " + folder.string());
    ReadFault& fault = read_fault();
    std::lock_guard lock(fault.mu);
    fault.dev = st.st_dev;
    fault.ino = st.st_ino;
    fault.entry_given = false;
    fault.armed = true;
  }
  // Disarms a fault that was not reached, so it cannot leak into a later listing.
  ~FailedReadIn() { read_fault().armed = false; }
  FailedReadIn(const FailedReadIn&) = delete;
  FailedReadIn& operator=(const FailedReadIn&) = delete;
  // While the object lives, readdir clears armed just when it gives the error.
  bool hit() const { return !read_fault().armed.load(); }
};

// Folder order is unspecified, so names are compared sorted.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ReadableListings, AnEntryThatCannotBeReadIsPassedOver) {
  test::TempDir data;
  const fs::path instances = files::instances_dir(data.path());
  for (const char* id : {"inst", "two", "three"}) {
    const fs::path folder = files::instance_dir(data.path(), id);
    fs::create_directories(folder);
    auto meta = instance::new_instance_meta(id, id, "1.21.1", "0.16.9", "blank", 4096, {});
    instance::write_instance_meta(folder, meta);
    // Not a readable level.dat, yet the world is expected in the listings.
    test::write_file(folder / "saves" / "W" / "level.dat", "not NBT");
  }
  const fs::path inst = files::instance_dir(data.path(), "inst");
  for (const char* name : {"a.jar", "b.jar", "c.jar"}) test::write_file(inst / "mods" / name, "jar");
  for (const char* name : {"1.png", "2.png", "3.png"}) test::write_file(inst / "screenshots" / name, "png");
  for (const char* name : {"X", "Y"}) test::write_file(inst / "saves" / name / "level.dat", "not NBT");

  struct Case {
    const char* name;
    fs::path failing;
    std::function<std::vector<std::string>()> listed;
    std::vector<std::string> want;
  };
  // The duplicate has to stay last: it adds a fourth instance, whose screenshots and worlds the
  // earlier cases would list too.
  const std::vector<Case> cases = {
      {"the summary's mod count", inst / "mods",
       [&] {
         const auto meta = instance::read_instance_meta(inst);
         return std::vector<std::string>{std::to_string(setup::instance_summary(data.path(), {}, meta, std::nullopt).mod_count)};
       },
       {"3"}},
      {"screenshots", inst / "screenshots",
       [&] {
         std::vector<std::string> names;
         for (const auto& shot : instance::list_screenshots(data.path())) names.push_back(shot.file);
         return sorted(names);
       },
       {"1.png", "2.png", "3.png"}},
      {"worlds", inst / "saves",
       [&] {
         std::vector<std::string> names;
         for (const auto& world : instance::list_worlds(inst)) names.push_back(world.folder);
         return sorted(names);
       },
       {"W", "X", "Y"}},
      {"jump-in", instances,
       [&] {
         std::vector<std::string> names;
         for (const auto& world : jumpin::collect_jump_in(data.path()).worlds)
           names.push_back(world.instance_id + "/" + world.folder);
         return sorted(names);
       },
       {"inst/W", "inst/X", "inst/Y", "three/W", "two/W"}},
      {"a duplicate", inst,
       [&] {
         // The fault sits on the source folder, so listing the new one below shows whether the
         // copy lost an entry.
         const std::string id = instance::duplicate_instance(data.path(), "inst");
         std::vector<std::string> names;
         for (const auto& e : fs::directory_iterator(files::instance_dir(data.path(), id)))
           names.push_back(e.path().filename().string());
         return sorted(names);
       },
       {"mods", "saves", "screenshots", "tarnwick.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    {
      FailedReadIn fault(c.failing);
      try {
        got = c.listed();
      } catch (const std::exception& e) {
        // An exception becomes the result, so the mismatch shows its text and the remaining cases
        // still run.
        got = {std::string("error: ") + e.what()};
      }
      // Without this, a case that did not list the failing folder would pass unnoticed.
      EXPECT_TRUE(fault.hit());
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace tw
