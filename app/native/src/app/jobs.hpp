#pragma once
// Background jobs: a long command hands its work to `spawn_job`, replies with
// the job id at once, and the page follows the job through "task-progress"
// (every 250 ms) and exactly one "task-done".

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <asio/awaitable.hpp>

#include "app/app_handle.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"

namespace tw::app {

using report::JobProgress;
using report::set_job_stage;
using report::set_job_stage_owned;

namespace detail {
// Starts the job's computation and its ticker; the computation yields the
// result as JSON text.
std::string start_job(const AppHandle& app, std::string label,
                      std::shared_ptr<JobProgress> progress,
                      asio::awaitable<std::string> computation);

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
// "task-done" result. Returns "task-N".
template <class Work>
std::string spawn_job(const AppHandle& app, std::string label, Work&& work) {
  auto progress = std::make_shared<JobProgress>();
  auto computation = std::forward<Work>(work)(progress);
  return detail::start_job(app, std::move(label), std::move(progress),
                           detail::as_json(std::move(computation)));
}

// The "task-progress" payload; its keys are in byte order, as the free
// payloads' are.
struct TaskProgressEvent {
  std::uint64_t bytes = 0;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;  // of `done`, the items that failed
  std::string id;
  std::string label;
  std::string stage;
  std::uint64_t total = 0;
};
TW_RECORD(TaskProgressEvent, TW_REQ(bytes), TW_REQ(done), TW_REQ(failed), TW_REQ(id), TW_REQ(label), TW_REQ(stage), TW_REQ(total))

// The payloads, keys in byte order.
std::string task_progress_payload(const std::string& id, const std::string& label,
                                  const JobProgress& p);
std::string task_done_payload(const std::string& id, const std::string& label,
                              const std::optional<std::string>& result_json,
                              const std::optional<std::string>& error);

}  // namespace tw::app
