#pragma once
// The one shared handle of a started game's Java process. The game watcher,
// the liveness checks of the launch guard and the stop command all hold the
// same handle, so the process is reaped once and killed only while it is
// ours. The application's `running_games` table and the warm game hold it.
// It also keeps the timing marks the page was told of this run, so a page
// that loads while the game runs learns them too; a new run is a new handle,
// so no mark of an earlier run is ever taken for one of this run.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace tw::launch {

// The game writes the names of its marks: kept within a count and a byte
// bound, whatever it writes.
inline constexpr std::size_t kRunMarkNames = 64;
inline constexpr std::size_t kRunMarkBytes = 16 * 1024;

class RunningGame {
 public:
  // A mark's name and its figure in milliseconds, as instance::LaunchMark.
  using Mark = std::pair<std::string, std::uint64_t>;

  explicit RunningGame(std::shared_ptr<platform::Process> process) : process_(std::move(process)) {}

  // The exit code once the game has ended, none while it runs; throws
  // tw::Error when the status cannot be learnt.
  std::optional<int> poll() { return process_->try_wait(); }
  // Ends the game at once; false when it had already ended.
  bool kill() noexcept { return process_->kill(); }
  int pid() const noexcept { return process_->pid(); }
  // Ends the lower priority of a warm game that is shown to the player.
  bool restore_priority() noexcept { return process_->restore_priority(); }

  // Keeps a mark as the page was told it: a name told again takes its new
  // figure in its old place, as the page's record of the run does. A new
  // name beyond `kRunMarkNames` or `kRunMarkBytes` is not kept.
  void note_mark(const std::string& name, std::uint64_t ms) {
    std::lock_guard lock(marks_mu_);
    auto it = std::find_if(marks_.begin(), marks_.end(), [&](const Mark& m) { return m.first == name; });
    if (it != marks_.end()) {
      it->second = ms;
    } else if (marks_.size() < kRunMarkNames && name.size() <= kRunMarkBytes - mark_bytes_) {
      marks_.emplace_back(name, ms);
      mark_bytes_ += name.size();
    }
  }
  // The marks kept so far, in the order they were first told.
  std::vector<Mark> marks() const {
    std::lock_guard lock(marks_mu_);
    return marks_;
  }

 private:
  std::shared_ptr<platform::Process> process_;
  mutable std::mutex marks_mu_;
  std::vector<Mark> marks_;
  std::size_t mark_bytes_ = 0;  // of the names in `marks_`
};

}  // namespace tw::launch
