#include "files/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "files/data_dir.hpp"
#include "files_test_support.hpp"
#include "support/live_process.hpp"

namespace tw::files {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::names_in;
using test::read_all;
using test::TempDir;
using tw::test::dead_pid;
using test::write_file;

TEST(FilesAtomicFile, CommitReplacesTheTargetFromATemporaryOfItsOwn) {
  TempDir tmp;
  const fs::path target = tmp.path() / "b.jar";
  write_file(target, "old");
  AtomicFile file = AtomicFile::create(target, {.durable = false});
  const std::string name = file.temporary().filename().string();
  const std::string prefix = fmt::format(".b.jar.{}-", run_token());
  EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".part")) << name;
  EXPECT_EQ(file.temporary().parent_path(), tmp.path());
  file.write("new ");
  file.write("bytes");
  EXPECT_EQ(file.size(), 9u);
  EXPECT_EQ(read_all(target), "old");  // nothing shows before the commit
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"b.jar", name}));
  file.commit();
  EXPECT_EQ(read_all(target), "new bytes");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"b.jar"});
  // Another file of the same target gets another temporary.
  EXPECT_NE(AtomicFile::create(target).temporary(), tmp.path() / name);
}

TEST(FilesAtomicFile, AbortAndTheDestructorRemoveTheTemporary) {
  TempDir tmp;
  const fs::path target = tmp.path() / "icon.png";
  write_file(target, "old");
  {
    AtomicFile file = AtomicFile::create(target);
    file.write("half");
    file.abort();
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"icon.png"});
    file.abort();  // again: nothing left to do
  }
  {
    AtomicFile file = AtomicFile::create(target);
    file.write("dropped before its commit");
    AtomicFile moved = std::move(file);  // the temporary goes with the handle
    EXPECT_EQ(names_in(tmp.path()).size(), 2u);
  }
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"icon.png"});
  EXPECT_EQ(read_all(target), "old");
}

TEST(FilesAtomicFile, AFailedCommitRemovesTheTemporaryAndKeepsTheTarget) {
  TempDir tmp;
  const fs::path target = tmp.path() / "pack.zip";
  write_file(target / "inside", "kept");  // a folder in the target's place
  AtomicFile file = AtomicFile::create(target);
  file.write("x");
  try {
    file.commit();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Is a directory");
  }
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"pack.zip"});
  EXPECT_EQ(read_all(target / "inside"), "kept");
  EXPECT_THROW(AtomicFile::create(tmp.path() / "missing" / "x"), Error);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"pack.zip"});
}

TEST(FilesAtomicFile, AHeldFolderNamesTheTemporaryAndTheRenameByTheirLastStep) {
  TempDir tmp;
  const fs::path target = tmp.path() / "a.jar";
  write_file(target, "old");
  write_file(tmp.path() / "b.jar" / "inside", "kept");  // a folder in a target's place
  const auto folder = std::make_shared<const platform::Folder>(platform::Folder::open(tmp.path()));
  {
    AtomicFile file = AtomicFile::create(folder, target, {.durable = false});
    EXPECT_EQ(file.temporary().parent_path(), tmp.path());
    file.write("new");
    EXPECT_EQ(names_in(tmp.path()).size(), 3u);
    file.commit();
  }
  EXPECT_EQ(read_all(target), "new");
  {
    AtomicFile file = AtomicFile::create(folder, target);
    file.write("dropped");
  }
  AtomicFile refused = AtomicFile::create(folder, tmp.path() / "b.jar");
  refused.write("x");
  EXPECT_THROW(refused.commit(), Error);
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"a.jar", "b.jar"}));
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(read_all(tmp.path() / "b.jar" / "inside"), "kept");
}

// Whatever already has a temporary's name (a file planted under it, a link)
// is never opened, so never truncated:
// the writer takes the next name of its own.
TEST(FilesAtomicFile, ATakenTemporaryNameIsNeverOpened) {
  TempDir tmp;
  const fs::path victim = tmp.path() / "victim.txt";
  write_file(victim, "precious");
  const fs::path target = tmp.path() / "tarnwick.json";
  const auto folder = std::make_shared<const platform::Folder>(platform::Folder::open(tmp.path()));
  // The own names count up across the process: the next one is the one after
  // a probe's.
  auto next_own_name = [&](int ahead) {
    AtomicFile probe = AtomicFile::create(target, {.durable = false});
    const std::string name = probe.temporary().filename().string();
    const std::string prefix = fmt::format(".tarnwick.json.{}-", run_token());
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    const int n = std::stoi(name.substr(prefix.size()));
    return tmp.path() / fmt::format("{}{}.part", prefix, n + ahead);
  };
  struct Case {
    const char* what;
    std::function<AtomicFile()> open;
    std::function<fs::path()> name;
  } cases[] = {
      {"in turn", [&] { return AtomicFile::create_in_turn(target, {.durable = false}); },
       [&] { return AtomicFile::turn_temporary(target); }},
      {"own", [&] { return AtomicFile::create(target, {.durable = false}); }, [&] { return next_own_name(1); }},
      {"held folder", [&] { return AtomicFile::create(folder, target, {.durable = false}); },
       [&] { return next_own_name(1); }},
  };
  for (const Case& c : cases) {
    for (const bool link : {false, true}) {
      const fs::path taken = c.name();
      if (link)
        fs::create_symlink(victim, taken);
      else
        write_file(taken, "leftover");
      {
        AtomicFile file = c.open();
        EXPECT_NE(file.temporary(), taken) << c.what;
        file.write(c.what);
        file.commit();
      }
      EXPECT_EQ(read_all(target), c.what);
      EXPECT_EQ(read_all(victim), "precious") << c.what;
      if (link) {
        EXPECT_TRUE(fs::is_symlink(taken)) << c.what;
      } else {
        EXPECT_EQ(read_all(taken), "leftover") << c.what;
      }
      EXPECT_EQ(names_in(tmp.path()),
                (std::set<std::string>{"tarnwick.json", "victim.txt", taken.filename().string()}))
          << c.what;
      fs::remove(taken);
    }
  }
}

// A writer that lists its temporary hears each name before a file of that
// name is made, a taken one too (its file is not the writer's), and what it
// throws ends the create with nothing made.
TEST(FilesAtomicFile, EachNameIsToldBeforeItsFileIsMade) {
  TempDir tmp;
  const fs::path target = tmp.path() / "World.zip";
  std::vector<std::pair<fs::path, bool>> told;  // the name, and whether it was there then
  const AtomicFile::BeforeMake tell = [&](const fs::path& temporary) {
    told.emplace_back(temporary, fs::exists(fs::symlink_status(temporary)));
  };
  {
    AtomicFile probe = AtomicFile::create(target, {.durable = false}, tell);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], std::make_pair(probe.temporary(), false));
  }
  // The next own name is taken already.
  const std::string prefix = fmt::format(".World.zip.{}-", run_token());
  const std::string first = told[0].first.filename().string();
  const fs::path next = tmp.path() / fmt::format("{}{}.part", prefix, std::stoi(first.substr(prefix.size())) + 1);
  write_file(next, "someone's");
  told.clear();
  AtomicFile file = AtomicFile::create(target, {.durable = false}, tell);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], std::make_pair(next, true));
  EXPECT_EQ(told[1], std::make_pair(file.temporary(), false));
  file.abort();
  EXPECT_EQ(read_all(next), "someone's");

  const AtomicFile::BeforeMake refuse = [](const fs::path&) { throw Error("cannot list it"); };
  EXPECT_EQ(error_of([&] { AtomicFile::create(target, {}, refuse); }), "cannot list it");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{next.filename().string()});
}

TEST(FilesAtomicFile, TwoWritersOfOneTargetEndWithOneIntactFile) {
  TempDir tmp;
  const fs::path target = tmp.path() / "options.txt";
  const std::string a(300'000, 'a'), b(300'001, 'b');
  // Interleaved chunk by chunk, committed one after the other.
  AtomicFile first = AtomicFile::create(target);
  AtomicFile second = AtomicFile::create(target);
  for (std::size_t i = 0; i < a.size(); i += 1000) {
    first.write(std::string_view(a).substr(i, 1000));
    second.write(std::string_view(b).substr(i, 1000));
  }
  second.write("b");
  first.commit();
  EXPECT_EQ(read_all(target), a);
  second.commit();
  EXPECT_EQ(read_all(target), b);

  // And from threads, many times over.
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& body) {
    for (int i = 0; i < 30; ++i) {
      try {
        AtomicFile f = AtomicFile::create(target, {.durable = false});
        for (std::size_t at = 0; at < body.size(); at += 4096) f.write(std::string_view(body).substr(at, 4096));
        f.commit();
      } catch (...) {
        ++failures;
      }
    }
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  EXPECT_EQ(failures, 0);
  const std::string end = read_all(target);
  EXPECT_TRUE(end == a || end == b) << end.size();
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"options.txt"});
}

TEST(FilesAtomicFile, WritersInTurnShareOneTemporaryOneAtATime) {
  TempDir tmp;
  const fs::path target = tmp.path() / "tarnwick.json";
  AtomicFile first = AtomicFile::create_in_turn(target);
  EXPECT_EQ(first.temporary(), tmp.path() / fmt::format(".tarnwick.json.{}.part", run_token()));
  EXPECT_EQ(AtomicFile::turn_temporary(target), first.temporary());
  first.write("first");
  std::atomic<bool> second_opened{false};
  std::thread other([&] {
    AtomicFile second = AtomicFile::create_in_turn(target);
    second_opened = true;
    second.write("second");
    second.commit();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_opened);  // waits for the first one's commit
  first.commit();
  other.join();
  EXPECT_EQ(read_all(target), "second");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"tarnwick.json"});
}

// Holds `data` as this process's locked data folder for a test's length.
struct LockedDataFolder {
  explicit LockedDataFolder(const fs::path& data) { temporary_sweep().set_locked_data_folder(data); }
  ~LockedDataFolder() { temporary_sweep().set_locked_data_folder(std::nullopt); }
};

TEST(FilesAtomicFile, TemporariesOfEndedRunsAreRemovedOthersKept) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "inst";
  tw::test::LiveProcess live;
  ASSERT_GT(live.pid, 0);
  const pid_t dead = dead_pid();
  const std::string other = run_token() == "tw00000000000000ff" ? "tw00000000000000fe" : "tw00000000000000ff";
  const std::vector<std::string> by_token = {
      fmt::format(".tarnwick.json.{}.part", other),  // another run's record
      fmt::format(".icon.png.{}-3.part", other),     // an icon's or a download's
  };
  // Taken only where the launcher alone writes.
  const std::vector<std::string> by_pid = {
      fmt::format(".tarnwick.json.{}.part", dead),  // an earlier version's, by a gone process's id
      fmt::format(".a.b.c.{}-17.part", dead),
      // An earlier run that had this pid (every run of a sandbox may): this
      // run never marks with its pid.
      fmt::format(".icon.png.{}-3.part", ::getpid()),
  };
  const std::set<std::string> kept = {
      fmt::format(".tarnwick.json.{}.part", live.pid),  // its process still runs
      fmt::format(".icon.png.{}-3.part", run_token()),  // this run's own
      fmt::format(".icon.png.{}.part", run_token()),
      fmt::format("tarnwick.json.{}.part", other),      // not our form
      fmt::format(".{}.part", other),
      fmt::format(".x.{}-.part", other),
      fmt::format(".x.{}x.part", other),
      fmt::format(".x.{}x.part", dead),
      ".x.999999999.part",  // no process can have it
      "tarnwick.json",
  };
  for (const TakenMarks marks : {TakenMarks::tokens, TakenMarks::tokens_and_process_ids}) {
    fs::remove_all(folder);
    for (const auto& n : by_token) write_file(folder / n, "half");
    for (const auto& n : by_pid) write_file(folder / n, "half");
    for (const auto& n : kept) write_file(folder / n, "keep");
    // A link or folder of that form was not made by a writer.
    fs::create_symlink(folder / "tarnwick.json", folder / fmt::format(".l.{}.part", other));
    fs::create_directory(folder / fmt::format(".d.{}.part", other));
    std::set<std::string> expected = kept;
    expected.insert(fmt::format(".l.{}.part", other));
    expected.insert(fmt::format(".d.{}.part", other));
    if (marks == TakenMarks::tokens) expected.insert(by_pid.begin(), by_pid.end());

    remove_ended_temporaries(platform::Folder::open_itself(folder), marks);
    EXPECT_EQ(names_in(folder), expected);
    for (const auto& n : expected) {
      if (n != "tarnwick.json" && fs::is_regular_file(fs::symlink_status(folder / n))) {
        EXPECT_EQ(read_all(folder / n), kept.contains(n) ? "keep" : "half") << n;
      }
    }
  }
}

TEST(FilesAtomicFile, TheFirstWriteIntoAPlaceOfTheLockedDataFolderSweepsIt) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "instances" / "a" / "mods";
  const std::string stale = ".sodium.jar.tw00000000000000fe-1.part";
  ASSERT_NE(run_token(), "tw00000000000000fe");
  write_file(folder / stale, "half");
  // Without the data folder's lock nothing is anyone's to sweep.
  AtomicFile::create(folder / "first.jar").commit();
  EXPECT_EQ(names_in(folder), (std::set<std::string>{stale, "first.jar"}));

  TempDir other;
  const fs::path again = other.path() / "instances" / "a" / "mods";
  write_file(again / stale, "half");
  LockedDataFolder locked(other.path());
  AtomicFile::create(again / "other.jar").commit();
  EXPECT_EQ(names_in(again), std::set<std::string>{"other.jar"});
}

// The data folder as the setting gave it, with a "/" at its end, "//" or
// "/./": its places are known all the same, and the first write into one
// sweeps it.
TEST(FilesAtomicFile, TheLockedDataFolderInAnySpellingHasItsPlacesSwept) {
  for (const std::string tail : {"/", "//", "/./", "/.", "//.//"}) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "versions" / "1.21";
    const std::string stale = fmt::format(".1.21.json.{}-1.part", dead_pid());
    write_file(folder / stale, "half");
    LockedDataFolder locked(fs::path(tmp.path().native() + tail));
    AtomicFile::create(folder / "1.21.json").commit();
    EXPECT_EQ(names_in(folder), std::set<std::string>{"1.21.json"}) << tail;
  }
}

// The sweep keys a folder by its absolute, normal spelling: a target named
// through a relative path or a "." step still has its folder swept once, and
// a folder this process noted as made by itself is not listed at all.
TEST(FilesAtomicFile, TheSweepKnowsAFolderByAnySpellingAndPassesOverOneItMade) {
  TempDir tmp;
  LockedDataFolder locked(tmp.path());
  const pid_t dead = dead_pid();
  const fs::path spelled = tmp.path() / "assets" / "." / "ab";
  const fs::path made = tmp.path() / "assets" / "cd";
  const std::string stale = fmt::format(".x.{}-1.part", dead);
  write_file(tmp.path() / "assets" / "ab" / stale, "half");
  fs::create_directories(made);
  temporary_sweep().note_new_folder(made);
  // Planted after the note: a folder noted as new is taken as holding none.
  write_file(made / stale, "half");

  AtomicFile::create(spelled / "one").commit();
  EXPECT_EQ(names_in(tmp.path() / "assets" / "ab"), std::set<std::string>{"one"});
  AtomicFile::create(made / "two").commit();
  EXPECT_EQ(names_in(made), (std::set<std::string>{stale, "two"}));

  // A relative target, from inside the folder: its temporary lands beside it.
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path() / "assets" / "ab");
  AtomicFile rel = AtomicFile::create("three");
  EXPECT_EQ(rel.temporary().parent_path(), fs::path());
  rel.commit();
  fs::current_path(before);
  EXPECT_EQ(names_in(tmp.path() / "assets" / "ab"), (std::set<std::string>{"one", "three"}));
}

// The sweep's state is its own: a sweep made beside the process's one knows
// none of the folders that one swept (on this very thread too), and the
// process's one learns nothing from it.
TEST(FilesAtomicFile, ASweepKeepsItsOwnListOfSweptFolders) {
  TempDir tmp;
  LockedDataFolder locked(tmp.path());
  const fs::path folder = tmp.path() / "versions" / "1.21";
  const std::string stale = fmt::format(".x.{}-1.part", dead_pid());
  fs::create_directories(folder);
  AtomicFile::create(folder / "a.json").commit();  // the process's sweep has been through
  write_file(folder / stale, "half");
  AtomicFile::create(folder / "b.json").commit();
  EXPECT_TRUE(fs::exists(folder / stale));

  TemporarySweep own;
  const fs::path early = tmp.path() / "assets" / "ab";
  write_file(early / stale, "half");
  own.before_write(early / "c");
  EXPECT_TRUE(fs::exists(early / stale)) << "swept with no locked data folder";
  own.set_locked_data_folder(tmp.path());
  const fs::path other = tmp.path() / "libraries" / "x";
  write_file(other / stale, "half");
  own.note_new_folder(other);
  own.before_write(other / "x.jar");
  EXPECT_TRUE(fs::exists(other / stale)) << "a folder noted as new was swept";
  own.before_write(folder / "c.json");
  EXPECT_FALSE(fs::exists(folder / stale));

  // The process's sweep still takes `other` as never looked through.
  AtomicFile::create(other / "y.jar").commit();
  EXPECT_EQ(names_in(other), std::set<std::string>{"y.jar"});
}

TEST(FilesAtomicFile, TheStampIsTheCommittedFilesLengthAndTime) {
  TempDir tmp;
  AtomicFile file = AtomicFile::create(tmp.path() / "a.bin");
  file.write("12345");
  const platform::FileStamp stamp = file.stamp();
  file.commit();
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "a.bin").c_str(), &st), 0);
  EXPECT_EQ(stamp, (platform::FileStamp{5, st.st_mtim.tv_sec, st.st_mtim.tv_nsec}));
}

}  // namespace
}  // namespace tw::files
