#include "shell/startup_sweep.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "files/data_dir.hpp"
#include "files/run_mark.hpp"
#include "support/env.hpp"
#include "support/fixtures.hpp"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::dead_pid;
using test::write_file;

struct StartupSweepTest : ::testing::Test {
  test::TempDir dir;
  fs::path data = dir / "data";
  std::unique_ptr<test::ScopedEnv> runtime_dir;
  std::unique_ptr<SingleInstance> lock;
  asio::thread_pool pool{2};

  void SetUp() override {
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    runtime_dir = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", (dir / "run").string());
    lock = SingleInstance::acquire(data);
    ASSERT_TRUE(lock);
  }
  void TearDown() override { pool.join(); }
};

// What a killed launcher left goes once the sweep ran; what this run made
// after it began (while the window was already up) stays, whatever it looks
// like.
TEST_F(StartupSweepTest, TheSweepRemovesWhatAKilledLauncherLeftAndKeepsThisRunsOwn) {
  const pid_t dead = dead_pid();
  const fs::path instances = files::instances_dir(data);
  const fs::path cache = files::cache_dir(data);
  const fs::path dead_temp = instances / "a" / "mods" / ".x.jar.tw00000000000000fe-1.part";
  // In a folder the game and the user write too, a process id proves nothing.
  const fs::path pid_named = instances / "a" / "mods" / fmt::format(".x.jar.{}-1.part", dead);
  const fs::path dead_args = instances / "a" / ".cache" / fmt::format("launch-{}-1.args", dead);
  const fs::path old_own_args = instances / "a" / ".cache" / fmt::format("launch-{}-1.args", ::getpid());
  write_file(instances / "a" / "tarnwick.json", "{}");
  write_file(dead_temp, "half");
  write_file(pid_named, "the user's");
  write_file(dead_args, "--accessToken SECRET");
  write_file(old_own_args, "an earlier launcher with this pid");
  write_file(cache / "import-1700000000000-1" / "mods" / "a.jar", "unpacked");
  fs::create_directories(instances / "killed");
  // A build killed after its installer wrote the game's files, before its record.
  write_file(instances / "half" / std::string(files::kUnfinishedMarker), std::to_string(dead));
  write_file(instances / "half" / "options.txt", "fov:1.0");
  fs::last_write_time(instances / "half" / std::string(files::kUnfinishedMarker), fs::file_time_type::clock::now() - 1h);
  // Older than this run, as a crashed run's files are.
  const auto before = fs::file_time_type::clock::now() - 1h;
  for (const fs::path& p : {old_own_args, cache / "import-1700000000000-1", instances / "killed"})
    fs::last_write_time(p, before);

  StartupSweep sweep;
  // This run's own, made after it began: an import unpacking, an instance
  // folder reserved before its record, a game's argument file.
  std::this_thread::sleep_for(20ms);
  write_file(cache / "import-1800000000000-2" / "mods" / "b.jar", "unpacking");
  fs::create_directories(instances / "reserving");
  const std::string building = files::reserve_instance_dir(data, "Building");
  write_file(instances / building / "options.txt", "fov:1.0");
  const fs::path own_args = instances / "a" / ".cache" / fmt::format("launch-{}-2.args", files::run_token());
  write_file(own_args, "--accessToken MINE");

  sweep.start(pool, *lock, data);
  ASSERT_TRUE(sweep.wait_for(30s));
  EXPECT_FALSE(fs::exists(dead_temp));
  EXPECT_EQ(tw::test::read_file(pid_named), "the user's");
  EXPECT_FALSE(fs::exists(dead_args));
  EXPECT_FALSE(fs::exists(old_own_args));
  EXPECT_FALSE(fs::exists(cache / "import-1700000000000-1"));
  EXPECT_FALSE(fs::exists(instances / "killed"));
  EXPECT_TRUE(fs::exists(cache / "import-1800000000000-2" / "mods" / "b.jar"));
  EXPECT_TRUE(fs::is_directory(instances / "reserving"));
  EXPECT_FALSE(fs::exists(instances / "half"));
  EXPECT_TRUE(fs::exists(instances / building / "options.txt"));
  EXPECT_TRUE(fs::exists(instances / building / std::string(files::kUnfinishedMarker)));
  EXPECT_TRUE(fs::exists(own_args));
  EXPECT_TRUE(fs::exists(instances / "a" / "tarnwick.json"));
}

// Start-up goes on while a slow sweep runs; the sweep holds the data
// directory's lock, so giving the lock up (the self-update's restart) waits
// for it, and a sweep that comes after that does not run.
TEST_F(StartupSweepTest, ASlowSweepDelaysNothingAndHoldsTheLock) {
  std::promise<void> go_on;
  std::shared_future<void> go = go_on.get_future().share();
  std::promise<void> running;
  StartupSweep sweep([&](const fs::path& swept, const leftovers::SweepOptions& o) {
    EXPECT_EQ(swept, data);
    EXPECT_TRUE(o.run_began.has_value());
    running.set_value();
    go.wait();
  });
  const auto started = std::chrono::steady_clock::now();
  sweep.start(pool, *lock, data);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // returned while the sweep waits
  ASSERT_EQ(running.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(sweep.wait_for(0ms));

  auto released = std::async(std::launch::async, [&] { lock->release(); });
  EXPECT_EQ(released.wait_for(200ms), std::future_status::timeout);
  go_on.set_value();
  EXPECT_EQ(released.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(sweep.wait_for(30s));

  bool ran = false;
  StartupSweep late([&](const fs::path&, const leftovers::SweepOptions&) { ran = true; });
  late.start(pool, *lock, data);
  ASSERT_TRUE(late.wait_for(30s));
  EXPECT_FALSE(ran);
}

// At exit the sweep is asked to end: a stopped sweep removes nothing more.
TEST_F(StartupSweepTest, AStoppedSweepEndsAtOnce) {
  const fs::path dead_temp = files::instances_dir(data) / "a" / fmt::format(".x.{}.part", dead_pid());
  write_file(dead_temp, "half");
  StartupSweep sweep;
  sweep.stop();
  sweep.start(pool, *lock, data);
  ASSERT_TRUE(sweep.wait_for(30s));
  EXPECT_TRUE(fs::exists(dead_temp));
}

}  // namespace
}  // namespace tw::shell
