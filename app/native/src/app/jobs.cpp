#include "app/jobs.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "base/error.hpp"
#include "platform/seal.hpp"

namespace tw::app {

namespace {

// Each run counts on from its own random start below 2^32, so a page kept
// open across a restart never takes a new run's job for the old run's job
// of the same id.
std::uint64_t first_job_number() {
  std::uint64_t start = 0;
  for (unsigned char byte : platform::random_bytes(4)) start = start << 8 | byte;
  return start + 1;
}

// What a kept end weighs: its result and error, and its label.
std::size_t kept_bytes(const TaskDoneEvent& done) {
  return (done.result ? done.result->json.size() : 0) + (done.error ? done.error->size() : 0) + done.label.size();
}

}  // namespace

// Every job of the App, the running ones and the last ones that ended,
// oldest first; each entry goes in before its id is given out and learns its
// end before its "task-done" is sent, so a page that asks after either
// event would have come hears no less than the event said.
struct JobTable::Entries {
  struct Entry {
    std::string id;
    std::string label;
    std::shared_ptr<JobProgress> progress;
    std::optional<TaskDoneEvent> done;
    std::size_t bytes = 0;  // of `done`'s result and error
  };
  mutable std::mutex mu;
  std::list<Entry> entries;
  std::size_t ended = 0;
  std::size_t ended_bytes = 0;
  std::atomic<std::uint64_t> next{first_job_number()};

  void enter(const std::string& id, const std::string& label, std::shared_ptr<JobProgress> progress) {
    std::lock_guard lock(mu);
    entries.push_back(Entry{id, label, std::move(progress), std::nullopt, 0});
  }

  void end(TaskDoneEvent done) {
    // A result past its own bound is not kept: the page had it in the
    // event, and the list stays small whatever one job answered.
    if (done.result && done.result->json.size() > kKeptJobResultBytes) done.result.reset();
    if (done.error && done.error->size() > kKeptJobResultBytes) done.error->resize(kKeptJobResultBytes);
    std::lock_guard lock(mu);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == done.id; });
    if (it == entries.end()) return;
    it->bytes = kept_bytes(done);
    it->done = std::move(done);
    it->progress.reset();
    // The ended job moves to the end: the oldest ended are the first to go.
    entries.splice(entries.end(), entries, it);
    ++ended;
    ended_bytes += it->bytes;
    for (auto e = entries.begin(); e != entries.end() && (ended > kKeptEndedJobs || ended_bytes > kKeptEndedJobBytes);) {
      if (!e->done || ended == 1) {
        ++e;
        continue;
      }
      --ended;
      ended_bytes -= e->bytes;
      e = entries.erase(e);
    }
  }
};

namespace {

// The ticker's timer, on a strand of its own: the job's end cancels it there,
// so the ticker ends at once instead of waking once more to find the job
// over, and "task-done" goes out on the same strand, after every progress.
struct Ticker {
  explicit Ticker(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  bool ended = false;  // on the strand only
  // The failed count the page last heard, on the strand only: files that
  // fail in a batch's last moments would otherwise never reach the page.
  std::uint64_t failed_sent = 0;
};

TaskProgressEvent progress_event(const JobProgress& progress, const std::string& id, const std::string& label) {
  auto [stage, link] = progress.stage_and_link();
  return TaskProgressEvent{progress.bytes.load(), progress.done.load(), progress.failed.load(),
                           id, label, link.empty() ? std::nullopt : std::optional(std::move(link)),
                           std::move(stage), progress.total.load()};
}

// The first report waits for the first tick, so a job that ends at once is
// over before the ticker looks and sends only "task-done".
asio::awaitable<void> report_task_progress(AppHandle app, std::string id, std::string label,
                                           std::shared_ptr<JobProgress> progress, std::shared_ptr<Ticker> ticker) {
  for (;;) {
    // A fresh wait after each report, not a fixed rate.
    ticker->timer.expires_after(std::chrono::milliseconds(250));
    std::error_code ec;
    co_await ticker->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ticker->ended) co_return;
    auto report = progress_event(*progress, id, label);
    ticker->failed_sent = report.failed;
    app.emit(Events::task_progress, report);
  }
}

asio::awaitable<void> job_task(JobTable::Entries& table, AppHandle app, std::string id, std::string label,
                               std::shared_ptr<JobProgress> progress, std::shared_ptr<Ticker> ticker,
                               asio::awaitable<std::string> computation, async::WorkInFlight::Ticket telling) {
  std::optional<std::string> result, error;
  std::optional<FailureClass> failure;
  try {
    result = co_await std::move(computation);
  } catch (...) {
    // Whatever the work threw, the page hears that the job is over.
    error = current_error_text();
    failure = current_failure();
  }
  TaskDoneEvent done{error, std::move(failure), std::move(id), std::move(label), !error, std::nullopt};
  if (!error) done.result = JobResultText{result ? std::move(*result) : "null"};
  try {
    table.end(done);
  } catch (...) {
    // Out of memory at worst: the page still hears the end.
  }
  // The job counts as running until its end is told: a quit waits for that
  // too, so the page hears every job's end.
  asio::post(ticker->strand, [app, ticker, progress, done = std::move(done), telling = std::move(telling)] {
    ticker->ended = true;
    ticker->timer.cancel();
    // The last count of failed files goes out before the end, so the
    // finished card can say how many failed.
    if (progress->failed.load() != ticker->failed_sent)
      app.emit(Events::task_progress, progress_event(*progress, done.id, done.label));
    app.emit(Events::task_done, done);
  });
}
}  // namespace

std::vector<JobState> list_jobs(CommandContext ctx) { return ctx.state.jobs.states(); }

JobTable::JobTable(async::WorkInFlight& work) : work_(work), entries_(std::make_unique<Entries>()) {}

JobTable::~JobTable() = default;

std::vector<JobState> JobTable::states() const {
  std::lock_guard lock(entries_->mu);
  std::vector<JobState> out;
  out.reserve(entries_->entries.size());
  for (const Entries::Entry& e : entries_->entries) {
    JobState s;
    s.id = e.id;
    if (e.done) s.done = e.done;
    else if (e.progress) s.progress = progress_event(*e.progress, e.id, e.label);
    out.push_back(std::move(s));
  }
  return out;
}

std::string JobTable::start(const AppHandle& app, std::string label, std::shared_ptr<JobProgress> progress,
                            asio::awaitable<std::string> computation) {
  // Held until the job's frame is gone: its end is where the ticket goes.
  async::WorkInFlight::Ticket ticket = work_.enter();
  async::WorkInFlight::Ticket telling = work_.enter();  // until its end is told
  std::string id = "task-" + std::to_string(entries_->next.fetch_add(1));
  entries_->enter(id, label, progress);
  auto ticker = std::make_shared<Ticker>(app.runtime->executor());
  // Two tasks, free to run at the same time on different workers: the
  // ticker reports while the job computes without ever waiting.
  asio::co_spawn(ticker->strand, report_task_progress(app, id, label, progress, ticker), asio::detached);
  asio::co_spawn(app.runtime->executor(),
                 job_task(*entries_, app, id, std::move(label), std::move(progress), ticker, std::move(computation),
                          std::move(telling)),
                 [ticket = std::move(ticket)](std::exception_ptr) {});
  return id;
}

}  // namespace tw::app
