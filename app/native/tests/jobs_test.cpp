#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <asio/awaitable.hpp>

#include "app/jobs.hpp"
#include "app/page_types.hpp"
#include "async/await.hpp"
#include "platform/process.hpp"
#include "platform/program.hpp"
#include "platform/reexec.hpp"
#include "record/json_value.hpp"
#include "record/record.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

using namespace tw::app;

namespace {

struct Jobs : ::testing::Test {
  // Declared first, so they outlive the runtime's frames.
  tw::async::WorkInFlight work;
  JobTable jobs{work};
  tw::async::Runtime runtime{4, 1};
  tw::test::RecordingSink sink;
  AppHandle handle{&sink, &runtime, {}};

  std::vector<tw::test::RecordedEvent> events_of(const std::string& id, const std::string& name) {
    std::vector<tw::test::RecordedEvent> out;
    for (auto& e : sink.named(name))
      if (tw::record::parse_json(e.payload)["id"] == id) out.push_back(e);
    return out;
  }
};

struct Done {
  std::string instance_id;
};
TW_RECORD(Done, TW_REQ(instance_id))

struct Placed {
  std::string file;
};
TW_RECORD(Placed, TW_REQ(file))

// A job's id may stand for a wider job only where the wider result names its
// result: a declared widening compiles, any other pair of types does not.
template <class Wider, class R>
concept Widenable = requires(Job<R> job) { widen<Wider>(std::move(job)); };
using DoneOrPlaced = OneOf<Done, Placed>;
static_assert(Widenable<DoneOrPlaced, Done>);
static_assert(Widenable<DoneOrPlaced, Placed>);
static_assert(!Widenable<DoneOrPlaced, std::string>);
static_assert(!Widenable<DoneOrPlaced, DoneOrPlaced>);
static_assert(!Widenable<Done, Placed>);
static_assert(!Widenable<Done, Done>);
static_assert(!Widenable<OneOf<Done>, Placed>);

}  // namespace

TEST_F(Jobs, AWidenedJobKeepsItsIdAndReadsAsTheUnion) {
  const Job<DoneOrPlaced> wide = widen<DoneOrPlaced>(Job<Placed>{"task-7"});
  EXPECT_EQ(wide.id, "task-7");
  PageTypes types;
  EXPECT_EQ(types.type<Job<DoneOrPlaced>>(), "Job<Done | Placed>");
}

TEST_F(Jobs, IdsStepByOneAndAJobThatEndsAtOnceSendsOnlyDone) {
  // Whatever jobs this process started before, the next ones count on by one,
  // whatever their kind.
  auto first = spawn_job(jobs, handle, "Creating A", [](auto) -> asio::awaitable<Done> { co_return Done{"a"}; }).id;
  auto second = spawn_job(jobs, handle, "Signing in with Microsoft", [](auto) -> asio::awaitable<void> { co_return; }).id;
  const std::regex form(R"(task-([1-9][0-9]*))");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(first, m1, form)) << first;
  ASSERT_TRUE(std::regex_match(second, m2, form)) << second;
  EXPECT_EQ(std::stoull(m2[1]), std::stoull(m1[1]) + 1);
  ASSERT_TRUE(sink.wait_for("task-done", 2));
  // Give a late ticker every chance to misbehave before looking.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(events_of(first, "task-progress").empty());
  EXPECT_TRUE(events_of(second, "task-progress").empty());
  auto done = events_of(first, "task-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload,
            R"({"id":")" + first + R"(","label":"Creating A","ok":true,"result":{"instance_id":"a"}})");
  EXPECT_EQ(events_of(second, "task-done")[0].payload,
            R"({"id":")" + second + R"(","label":"Signing in with Microsoft","ok":true,"result":null})");
}

// ---- ids across runs, each run a process of its own ----

using JobsChild = Jobs;

// Runs only inside the children of Jobs.ARunAfterAnotherGivesIdsTheOtherNeverGave.
TEST_F(JobsChild, WritesTheIdsOfItsJobs) {
  const char* out = std::getenv("TW_JOBS_CHILD");
  if (out == nullptr || *out == '\0') GTEST_SKIP() << "only in a child process of the ids test";
  std::string ids;
  for (int i = 0; i < 3; ++i)
    ids += spawn_job(jobs, handle, "Job", [](auto) -> asio::awaitable<void> { co_return; }).id + "\n";
  ASSERT_TRUE(sink.wait_for("task-done", 3));
  tw::test::write_file(out, ids);
}

// A page kept open across a restart still follows the old run's ids: the
// new run must never give one of them to a job of its own.
TEST_F(Jobs, ARunAfterAnotherGivesIdsTheOtherNeverGave) {
  tw::test::TempDir dir;
  const std::regex form(R"(task-([1-9][0-9]*))");
  std::vector<std::vector<std::uint64_t>> runs;
  for (const char* name : {"first", "second"}) {
    tw::platform::SpawnOptions child;
    child.program = tw::platform::running_program().executable;
    child.args = {"--gtest_filter=JobsChild.WritesTheIdsOfItsJobs"};
    child.env = {{"TW_JOBS_CHILD", (dir / name).string()}};
    const auto ran = tw::platform::run_program(child, std::chrono::seconds(120));
    ASSERT_TRUE(ran) << "the child did not end";
    ASSERT_EQ(ran->exit_code, 0) << ran->out;
    std::istringstream lines(tw::test::read_file(dir / name));
    std::vector<std::uint64_t> numbers;
    for (std::string id; std::getline(lines, id);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(id, m, form)) << id;
      numbers.push_back(std::stoull(m[1]));
    }
    ASSERT_EQ(numbers.size(), 3u);
    // Within a run the ids still count on by one.
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[1] + 1);
    runs.push_back(std::move(numbers));
  }
  // This process is a third run.
  const std::string own = spawn_job(jobs, handle, "Job", [](auto) -> asio::awaitable<void> { co_return; }).id;
  ASSERT_TRUE(sink.wait_for("task-done", 1));
  std::set<std::string> seen{own};
  for (const auto& run : runs)
    for (std::uint64_t n : run) EXPECT_TRUE(seen.insert("task-" + std::to_string(n)).second) << n;
}

TEST_F(Jobs, ReportsGoOnWhileTheJobComputesWithoutWaiting) {
  auto id = spawn_job(jobs, handle, "Checking", [](std::shared_ptr<JobProgress> p) -> asio::awaitable<void> {
    set_job_stage(*p, "Reading files");
    // About a second of work that never waits and so never lets go of its
    // worker.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
    while (std::chrono::steady_clock::now() < end) p->done += 1;
    co_return;
  }).id;
  ASSERT_TRUE(sink.wait_for("task-done", 1, std::chrono::seconds(10)));
  auto reports = events_of(id, "task-progress");
  // Ticks at about 250, 500, 750 and 1000 ms; a loaded machine may lose one.
  EXPECT_GE(reports.size(), 3u);
  std::uint64_t last_done = 0;
  for (const auto& r : reports) {
    auto payload = tw::record::parse_json(r.payload);
    EXPECT_EQ(payload["stage"], "Reading files");
    const auto done = payload["done"].get<std::uint64_t>();
    EXPECT_GT(done, last_done) << "each report shows the work going on";
    last_done = done;
  }
}

TEST_F(Jobs, ReportsProgressUntilDoneAndFailsWithTheErrorText) {
  auto gate = std::make_shared<std::promise<void>>();
  auto opened = gate->get_future().share();
  auto id = spawn_job(jobs, handle, "Repairing X", [&, opened](std::shared_ptr<JobProgress> p) -> asio::awaitable<Done> {
    set_job_stage(*p, "Downloading files");
    p->total += 3;
    p->done += 2;
    p->failed += 1;
    p->bytes += 1024;
    co_await tw::async::run_blocking(runtime.blocking(), [opened] { opened.wait(); });
    throw tw::Error("HTTP status server error (500)", tw::ErrorKind::http_status)
        .with_host("x")
        .with_status(500, "500")
        .add_context("GET http://x/y");
  }).id;
  // Wait for a report that shows the stage, then let the job fail.
  for (int i = 0; i < 200; ++i) {
    auto reports = events_of(id, "task-progress");
    if (!reports.empty() && reports.back().payload.find("Downloading") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto reports = events_of(id, "task-progress");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().payload,
            R"({"bytes":1024,"done":2,"failed":1,"id":")" + id + R"(","label":"Repairing X","stage":"Downloading files","total":3})");
  gate->set_value();
  ASSERT_TRUE(sink.wait_for("task-done", 1));
  auto done = events_of(id, "task-done");
  ASSERT_EQ(done.size(), 1u);
  // The failure's kind goes beside its unchanged text.
  EXPECT_EQ(done[0].payload, R"x({"error":"GET http://x/y: HTTP status server error (500)",)x"
                             R"x("failure":{"kind":"http_status","host":"x","code":500,"status":"500"},"id":")x" +
                                 id + R"(","label":"Repairing X","ok":false})");
  // At most one report already under way may follow; then the ticker is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto after = events_of(id, "task-progress").size();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(events_of(id, "task-progress").size(), after);
}

TEST_F(Jobs, FilesThatFailInTheLastMomentsAreReportedBeforeTheEnd) {
  // One job that ends before any tick with failed files, one whose files fail
  // after the last tick: the last report the page hears before "task-done"
  // carries every failure, and a job with nothing new to say sends none.
  auto at_once = spawn_job(jobs, handle, "Installing P", [](std::shared_ptr<JobProgress> p) -> asio::awaitable<void> {
    p->total += 4;
    p->done += 4;
    p->failed += 4;
    throw tw::Error("4 files failed");
    co_return;
  }).id;
  auto gate = std::make_shared<std::promise<void>>();
  auto opened = gate->get_future().share();
  auto late = spawn_job(jobs, handle, "Installing Q", [&, opened](std::shared_ptr<JobProgress> p) -> asio::awaitable<void> {
    p->total += 4;
    p->done += 1;
    p->failed += 1;
    co_await tw::async::run_blocking(runtime.blocking(), [opened] { opened.wait(); });
    p->done += 3;
    p->failed += 3;
    co_return;
  }).id;
  for (int i = 0; i < 200 && events_of(late, "task-progress").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(events_of(late, "task-progress").empty());
  gate->set_value();
  ASSERT_TRUE(sink.wait_for("task-done", 2));
  for (const auto& [id, label] : {std::pair{at_once, "Installing P"}, std::pair{late, "Installing Q"}}) {
    std::vector<tw::test::RecordedEvent> mine;
    for (auto& e : sink.events())
      if (tw::record::parse_json(e.payload)["id"] == id) mine.push_back(e);
    ASSERT_GE(mine.size(), 2u) << label;
    EXPECT_EQ(mine.back().name, "task-done") << label;
    const auto& last = mine[mine.size() - 2];
    EXPECT_EQ(last.name, "task-progress") << label;
    auto payload = tw::record::parse_json(last.payload);
    EXPECT_EQ(payload["failed"], 4) << label;
    EXPECT_EQ(payload["done"], 4) << label;
  }
}

TEST_F(Jobs, ManyThreadsGetDistinctIds) {
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<std::string> ids;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto id = spawn_job(jobs, handle, "x", [](auto) -> asio::awaitable<void> { co_return; }).id;
        std::lock_guard lock(mu);
        ids.insert(id);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), 8000u);
  EXPECT_TRUE(sink.wait_for("task-done", 8000, std::chrono::seconds(30)));
}

namespace {

std::optional<JobState> state_of(const JobTable& jobs, const std::string& id) {
  for (auto& s : jobs.states())
    if (s.id == id) return s;
  return std::nullopt;
}

}  // namespace

// A page that missed a job's events reads its state: its progress while it
// runs, its "task-done" as sent once it ended. Ended jobs are kept within a
// count and a number of bytes, the oldest going first; a running one always
// stays.
TEST_F(Jobs, AJobIsListedWhileItRunsAndWithItsEndAfterwards) {
  auto gate = std::make_shared<std::promise<void>>();
  auto opened = gate->get_future().share();
  const std::string running = spawn_job(jobs, handle, "Getting Java 21", [&, opened](std::shared_ptr<JobProgress> p) -> asio::awaitable<Done> {
    set_job_stage(*p, "Downloading");
    p->total += 4;
    p->done += 1;
    co_await tw::async::run_blocking(runtime.blocking(), [opened] { opened.wait(); });
    co_return Done{"j"};
  }).id;
  std::optional<JobState> now;
  for (int i = 0; i < 500; ++i) {
    now = state_of(jobs, running);
    if (now && now->progress && now->progress->stage == "Downloading") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(now && now->progress);
  EXPECT_FALSE(now->done);
  EXPECT_EQ(tw::record::write_json(*now->progress),
            R"({"bytes":0,"done":1,"failed":0,"id":")" + running + R"(","label":"Getting Java 21","stage":"Downloading","total":4})");

  // A large result, then more ended jobs than are kept: the oldest ended go.
  const std::string large = spawn_job(jobs, handle, "Large", [](auto) -> asio::awaitable<Placed> {
    co_return Placed{std::string(kKeptEndedJobBytes, 'x')};
  }).id;
  ASSERT_TRUE(sink.wait_for("task-done", 1));
  ASSERT_TRUE(state_of(jobs, large) && state_of(jobs, large)->done);  // the newest stays, however large
  // One after another: jobs of the runtime's threads end in any order, and
  // the oldest ended go first.
  std::vector<std::string> small;
  for (std::size_t i = 0; i < kKeptEndedJobs + 3; ++i) {
    small.push_back(spawn_job(jobs, handle, "Small", [i](auto) -> asio::awaitable<Done> { co_return Done{std::to_string(i)}; }).id);
    ASSERT_TRUE(sink.wait_for("task-done", i + 2, std::chrono::seconds(20)));
  }
  EXPECT_FALSE(state_of(jobs, large));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(state_of(jobs, small[i])) << i;
  for (std::size_t i = 3; i < small.size(); ++i) ASSERT_TRUE(state_of(jobs, small[i]) && state_of(jobs, small[i])->done) << i;
  EXPECT_TRUE(state_of(jobs, running) && state_of(jobs, running)->progress);

  gate->set_value();
  ASSERT_TRUE(sink.wait_for("task-done", kKeptEndedJobs + 5, std::chrono::seconds(20)));
  const auto ended = state_of(jobs, running);
  ASSERT_TRUE(ended && ended->done);
  EXPECT_FALSE(ended->progress);
  const auto sent = events_of(running, "task-done");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(tw::record::write_json(*ended->done), sent[0].payload);
}

// The list a page reads stays small whatever one job answered: an end is
// kept with its result only within the result's own bound, the newest's too
// (its "task-done" carried it whole).
TEST_F(Jobs, AnEndIsListedWithoutAResultPastItsBoundTheNewestToo) {
  const std::string large = spawn_job(jobs, handle, "Large", [](auto) -> asio::awaitable<Placed> {
    co_return Placed{std::string(kKeptJobResultBytes, 'x')};
  }).id;
  ASSERT_TRUE(sink.wait_for("task-done", 1));
  const auto kept = state_of(jobs, large);
  ASSERT_TRUE(kept && kept->done);
  EXPECT_TRUE(kept->done->ok);
  EXPECT_FALSE(kept->done->result);
  EXPECT_LT(tw::record::write_json(jobs.states()).size(), kKeptJobResultBytes);
  const auto sent = events_of(large, "task-done");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GT(sent[0].payload.size(), kKeptJobResultBytes);

  const std::string small = spawn_job(jobs, handle, "Small", [](auto) -> asio::awaitable<Done> { co_return Done{"s"}; }).id;
  ASSERT_TRUE(sink.wait_for("task-done", 2));
  ASSERT_TRUE(state_of(jobs, small) && state_of(jobs, small)->done);
  EXPECT_EQ(tw::record::write_json(*state_of(jobs, small)->done->result), R"({"instance_id":"s"})");
}
