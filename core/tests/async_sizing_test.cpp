#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "async/runtime.hpp"
#include "async/spread.hpp"
#include "platform/cores.hpp"
#include "platform/program.hpp"
#include "platform/reexec.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace {

std::size_t threads_of_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// How many tasks posted to `ex` run at once: each holds its thread until
// released, so once the count stops growing it is the number of threads.
template <class Executor>
unsigned threads_serving(Executor ex) {
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    unsigned started = 0;
    bool released = false;
  };
  auto shared = std::make_shared<Shared>();
  for (int i = 0; i < 256; ++i) {
    asio::post(ex, [shared] {
      std::unique_lock hold(shared->lock);
      ++shared->started;
      shared->changed.notify_all();
      shared->changed.wait(hold, [&] { return shared->released; });
    });
  }
  std::unique_lock hold(shared->lock);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (unsigned seen = 0; std::chrono::steady_clock::now() < give_up;) {
    // A thread still to take its first task would do so well within this.
    shared->changed.wait_for(hold, std::chrono::milliseconds(300), [&] { return shared->started != seen; });
    if (shared->started == seen && seen > 0) break;
    seen = shared->started;
  }
  const unsigned count = shared->started;
  shared->released = true;
  shared->changed.notify_all();
  return count;
}

}  // namespace

// Runs only inside the children of RuntimeSizing.FollowsTheCoresTheProcessMayUse.
TEST(RuntimeSizingChild, WritesTheSizesItChose) {
  const char* out = std::getenv("TW_SIZING_CHILD");
  if (out == nullptr || *out == '\0') GTEST_SKIP() << "only in a child process of the sizing test";
  const std::size_t before = threads_of_process();
  std::string report;
  {
    tw::async::Runtime rt;
    const std::size_t started = threads_of_process() - before;
    const unsigned io = threads_serving(rt.executor());
    const unsigned blocking = threads_serving(rt.blocking().get_executor());
    report = fmt::format("cores {} io {} blocking {} started {} spread {}\n", tw::platform::affinity_cores(), io,
                         blocking, started, tw::async::spread_threads());
  }
  tw::test::write_file(out, report);
}

// Under a CPU mask of one, two and three cores (as far as this machine has
// them), a new process starts its runtime, its blocking pool and its
// spread passes for those cores, not for the machine's.
TEST(RuntimeSizing, FollowsTheCoresTheProcessMayUse) {
  cpu_set_t mine;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mine)) cpus.push_back(cpu);
  const std::optional<unsigned> quota = tw::platform::cgroup_quota_cores();
  tw::test::TempDir dir;
  int masks = 0;
  for (unsigned want : {1u, 2u, 3u}) {
    if (cpus.size() < want) continue;
    ++masks;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (unsigned i = 0; i < want; ++i) CPU_SET(cpus[i], &mask);
    const fs::path report = dir / fmt::format("sizes-{}", want);
    std::optional<tw::platform::ProgramOutput> ran;
    // The child inherits the mask of the thread that starts it.
    std::thread starter([&] {
      if (::pthread_setaffinity_np(::pthread_self(), sizeof mask, &mask) != 0) return;
      tw::platform::SpawnOptions child;
      child.program = tw::platform::running_program().executable;
      child.args = {"--gtest_filter=RuntimeSizingChild.WritesTheSizesItChose"};
      child.env = {{"TW_SIZING_CHILD", report.string()}};
      ran = tw::platform::run_program(child, std::chrono::seconds(120));
    });
    starter.join();
    ASSERT_TRUE(ran) << "the child did not end";
    ASSERT_EQ(ran->exit_code, 0) << ran->out;
    std::istringstream in(tw::test::read_file(report));
    std::string w1, w2, w3, w4, w5;
    unsigned cores = 0, io = 0, blocking = 0, started = 0, spread = 0;
    in >> w1 >> cores >> w2 >> io >> w3 >> blocking >> w4 >> started >> w5 >> spread;
    ASSERT_TRUE(in) << tw::test::read_file(report);
    EXPECT_EQ(cores, want);
    const unsigned usable = std::min(want, quota.value_or(want));
    const unsigned pool = std::max(2u, usable);
    EXPECT_EQ(io, pool) << want << " cores";
    EXPECT_EQ(blocking, pool) << want << " cores";
    // Besides the two pools, only the runtime's two waiting threads.
    EXPECT_EQ(started, io + blocking + 2) << want << " cores";
    EXPECT_EQ(spread, usable > 2 ? usable - 1 : 1u) << want << " cores";
  }
  EXPECT_GT(masks, 0);
}
