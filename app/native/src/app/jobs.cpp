#include "app/jobs.hpp"

#include <chrono>

#include <asio.hpp>

#include "base/error.hpp"

namespace tw::app {

namespace {
std::atomic<std::uint64_t> next_job_number{1};

// The first report waits for the first tick, so a job that ends at once is
// over before the ticker looks and sends only "task-done".
asio::awaitable<void> report_task_progress(AppHandle app, std::string id, std::string label,
                                           std::shared_ptr<JobProgress> progress,
                                           std::shared_ptr<std::atomic<bool>> stop) {
  for (;;) {
    // A fresh timer after each report, not a fixed rate.
    co_await async::sleep_for(std::chrono::milliseconds(250));
    if (stop->load()) co_return;
    app.emit("task-progress", task_progress_payload(id, label, *progress));
  }
}

asio::awaitable<void> job_task(AppHandle app, std::string id, std::string label,
                               std::shared_ptr<std::atomic<bool>> stop,
                               asio::awaitable<std::string> computation) {
  std::optional<std::string> result, error;
  try {
    result = co_await std::move(computation);
  } catch (...) {
    // Whatever the work threw, the page hears that the job is over.
    error = current_error_text();
  }
  stop->store(true);
  app.emit("task-done", task_done_payload(id, label, result, error));
}
}  // namespace

std::string task_progress_payload(const std::string& id, const std::string& label,
                                  const JobProgress& p) {
  return record::write_json(TaskProgressEvent{p.bytes.load(), p.done.load(), id, label, p.stage(), p.total.load()});
}

std::string task_done_payload(const std::string& id, const std::string& label,
                              const std::optional<std::string>& result_json,
                              const std::optional<std::string>& error) {
  record::Writer w;
  w.begin_object();
  if (error) {
    w.key("error");
    w.string(*error);
  }
  w.key("id");
  w.string(id);
  w.key("label");
  w.string(label);
  w.key("ok");
  w.boolean(!error);
  if (!error) {
    w.key("result");
    w.raw(result_json ? *result_json : "null");
  }
  w.end_object();
  return w.take();
}

std::string detail::start_job(const AppHandle& app, std::string label,
                              std::shared_ptr<JobProgress> progress,
                              asio::awaitable<std::string> computation) {
  std::string id = "task-" + std::to_string(next_job_number.fetch_add(1));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Two tasks, free to run at the same time on different workers: the
  // ticker reports while the job computes without ever waiting.
  asio::co_spawn(app.runtime->executor(),
                 report_task_progress(app, id, label, std::move(progress), stop), asio::detached);
  asio::co_spawn(app.runtime->executor(), job_task(app, id, std::move(label), stop, std::move(computation)),
                 asio::detached);
  return id;
}

}  // namespace tw::app
