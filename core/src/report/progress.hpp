#pragma once
// The progress record of one background job: a stage sentence under its own
// lock and counters that concurrent transfers add to without any lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tw::report {

class JobProgress {
 public:
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> bytes{0};
  // Of `done`, the items that ended in failure: what the page must not show
  // as progress.
  std::atomic<std::uint64_t> failed{0};

  std::string stage() const {
    std::lock_guard lock(mu_);
    return stage_;
  }
  // The stage with the web address it asks the player to open, read
  // together, so the page need not read the address out of the stage's
  // words; `link` is empty for a stage that asks none.
  struct StageAndLink {
    std::string stage;
    std::string link;
  };
  StageAndLink stage_and_link() const {
    std::lock_guard lock(mu_);
    return {stage_, link_};
  }

 private:
  friend void set_job_stage(JobProgress&, std::string_view);
  friend void set_job_stage_owned(JobProgress&, std::string&&);
  friend void set_job_stage_with_link(JobProgress&, std::string&&, std::string&&);
  mutable std::mutex mu_;
  std::string stage_;
  std::string link_;
};

inline void set_job_stage(JobProgress& p, std::string_view text) {
  std::string copy(text);
  std::lock_guard lock(p.mu_);
  p.stage_.swap(copy);
  p.link_.clear();
}

inline void set_job_stage_owned(JobProgress& p, std::string&& text) {
  std::lock_guard lock(p.mu_);
  p.stage_.swap(text);
  p.link_.clear();
}

// A stage that asks the player to open `link`; the next stage drops it.
inline void set_job_stage_with_link(JobProgress& p, std::string&& text, std::string&& link) {
  std::lock_guard lock(p.mu_);
  p.stage_.swap(text);
  p.link_.swap(link);
}

}  // namespace tw::report
