#pragma once
// Background jobs: a long command hands its work to `spawn_job`, replies with
// the job id at once, and the page follows the job through "task-progress"
// (every 250 ms) and exactly one "task-done". The command answers a
// `Job<R>`, R being the job's result.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "app/page_types.hpp"
#include "async/in_flight.hpp"
#include "record/record.hpp"
#include "report/failure.hpp"
#include "report/progress.hpp"

namespace tw::app {

using report::JobProgress;
using report::set_job_stage;
using report::set_job_stage_owned;

// What a command that starts a job answers: the job's id, "task-N", N one
// more for each job of the run from a random start of the run. `R` is
// the record the job's "task-done" carries as its result (void: null); the
// page's wait for the job reads the result as that.
template <class R>
struct Job {
  using job_result = R;
  std::string id;
};

// A job's result as the JSON text its computation wrote.
struct JobResultText {
  std::string json;
};

// The "task-progress" payload; its keys are in byte order, as the free
// payloads' are.
struct TaskProgressEvent {
  std::uint64_t bytes = 0;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;  // of `done`, the items that failed
  std::string id;
  std::string label;
  std::optional<std::string> link;  // the address the stage asks the player to open
  std::string stage;
  std::uint64_t total = 0;
};
TW_RECORD(TaskProgressEvent, TW_REQ(bytes), TW_REQ(done), TW_REQ(failed), TW_REQ(id), TW_REQ(label), TW_OPT_OMIT(link),
          TW_REQ(stage), TW_REQ(total))

// The "task-done" payload, keys in byte order: `result` is the job's own
// answer, `error` replaces it when the job failed, and `failure` is the
// kind of that error when the page words it.
struct TaskDoneEvent {
  std::optional<std::string> error;
  std::optional<FailureClass> failure;
  std::string id;
  std::string label;
  bool ok = false;
  std::optional<JobResultText> result;
};
TW_RECORD(TaskDoneEvent, TW_OPT_OMIT(error), TW_OPT_OMIT(failure), TW_REQ(id), TW_REQ(label), TW_REQ(ok), TW_OPT_OMIT(result))

// What the launcher knows of a job now, for a page that may have missed its
// events (its event stream was down): the progress while it runs, its
// "task-done" once it ended. Keys in byte order.
struct JobState {
  std::optional<TaskDoneEvent> done;
  std::string id;
  std::optional<TaskProgressEvent> progress;
};
TW_RECORD(JobState, TW_OPT_OMIT(done), TW_REQ(id), TW_OPT_OMIT(progress))

// The ended jobs whose end stays known, at most, the newest kept: so many,
// and their results and errors in so many bytes (the newest always stays).
// One ended job's result is kept only within its own bound, the newest's
// too: a larger one was sent in its "task-done" and is not listed again.
inline constexpr std::size_t kKeptEndedJobs = 64;
inline constexpr std::size_t kKeptEndedJobBytes = 1024 * 1024;
inline constexpr std::size_t kKeptJobResultBytes = 256 * 1024;

// The jobs of one App: their table, their numbering, and the work count of
// the App, of which each job holds a ticket until its frame is gone, so the
// App sees every job end before it goes.
class JobTable {
 public:
  explicit JobTable(async::WorkInFlight& work);
  ~JobTable();
  JobTable(const JobTable&) = delete;
  JobTable& operator=(const JobTable&) = delete;

  // Every job of this run that runs, and the last ones that ended, oldest
  // first.
  std::vector<JobState> states() const;

  // Starts the job's computation and its ticker; the computation yields the
  // result as JSON text. Throws, starting nothing, once the App is closing.
  std::string start(const AppHandle& app, std::string label, std::shared_ptr<JobProgress> progress,
                    asio::awaitable<std::string> computation);

  struct Entries;

 private:
  async::WorkInFlight& work_;
  std::unique_ptr<Entries> entries_;
};

// The command "list_jobs": every job that runs and the last ones that
// ended, what a page whose event stream was down reads to learn what it
// missed.
struct CommandContext;
std::vector<JobState> list_jobs(CommandContext ctx);

namespace detail {

template <class T>
struct awaitable_value;
template <class T>
struct awaitable_value<asio::awaitable<T>> {
  using type = T;
};

template <class A>
asio::awaitable<std::string> as_json(A computation) {
  using R = typename awaitable_value<A>::type;
  if constexpr (std::is_void_v<R>) {
    co_await std::move(computation);
    co_return "null";
  } else {
    R result = co_await std::move(computation);
    co_return record::write_json(result);
  }
}
}  // namespace detail

// `work(progress)` gives an asio::awaitable<R>; R is written as the
// "task-done" result.
template <class Work>
auto spawn_job(JobTable& jobs, const AppHandle& app, std::string label, Work&& work) {
  auto progress = std::make_shared<JobProgress>();
  auto computation = std::forward<Work>(work)(progress);
  using R = typename detail::awaitable_value<decltype(computation)>::type;
  return Job<R>{jobs.start(app, std::move(label), std::move(progress), detail::as_json(std::move(computation)))};
}

// One of several records, written as the one it holds; the page reads it as
// the union of `Results`. Also the result of a job that stands for one of
// several: a share's install is one of two installs, and ends with the
// result of the one it started.
template <class... Results>
struct OneOf {
  std::variant<Results...> value;
};

// Whether a job ending with R may stand as a job ending with `Wider`: only
// when `Wider` is a OneOf that names R.
template <class Wider, class R>
inline constexpr bool widens_to = false;
template <class R, class... Results>
inline constexpr bool widens_to<OneOf<Results...>, R> = (std::is_same_v<R, Results> || ...);

template <class R, class Wider>
concept WidensTo = widens_to<Wider, R>;

// A job started for something larger that ends with this job's result.
template <class Wider, class R>
  requires WidensTo<R, Wider>
Job<Wider> widen(Job<R> job) {
  return Job<Wider>{std::move(job.id)};
}

}  // namespace tw::app

namespace tw::record {

template <class... Results>
struct Codec<app::OneOf<Results...>> {
  static void write(Writer& w, const app::OneOf<Results...>& v) {
    std::visit([&](const auto& one) { encode(w, one); }, v.value);
  }
};

template <class R>
struct Codec<app::Job<R>> {
  static void read(Parser& p, app::Job<R>& out) { decode(p, out.id); }
  static void write(Writer& w, const app::Job<R>& v) { w.string(v.id); }
};

template <>
struct Codec<app::JobResultText> {
  static void write(Writer& w, const app::JobResultText& v) { w.raw(v.json); }
};

}  // namespace tw::record

namespace tw::app {

// On the page a job's id names its result's type; `JobResult` is any job's.
struct JobForm;
template <class R>
struct PageType<Job<R>> {
  static std::string type(PageTypes& types) {
    types.alias<JobForm>("Job<R>", [] { return std::string("string & { readonly jobResult?: R }"); });
    return "Job<" + types.type<R>() + ">";
  }
};
template <class... Results>
struct PageType<OneOf<Results...>> {
  static std::string type(PageTypes& types) {
    std::string out;
    ((out += (out.empty() ? "" : " | ") + types.type<Results>()), ...);
    return out;
  }
};
template <>
struct PageType<JobResultText> {
  static std::string type(PageTypes&) { return "JobResult"; }
};

}  // namespace tw::app
