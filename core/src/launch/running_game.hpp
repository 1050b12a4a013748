#pragma once
// The one shared handle of a started game's Java process. The game watcher,
// the liveness checks of the launch guard and the stop command all hold the
// same handle, so the process is reaped once and killed only while it is
// ours. The application's `running_games` table and the warm game hold it.

#include <memory>
#include <optional>
#include <utility>

#include "platform/process.hpp"

namespace tw::launch {

class RunningGame {
 public:
  explicit RunningGame(std::shared_ptr<platform::Process> process) : process_(std::move(process)) {}

  // The exit code once the game has ended, none while it runs; throws
  // tw::Error when the status cannot be learnt.
  std::optional<int> poll() { return process_->try_wait(); }
  // Ends the game at once; false when it had already ended.
  bool kill() noexcept { return process_->kill(); }
  int pid() const noexcept { return process_->pid(); }
  // Ends the lower priority of a warm game that is shown to the player.
  bool restore_priority() noexcept { return process_->restore_priority(); }

 private:
  std::shared_ptr<platform::Process> process_;
};

}  // namespace tw::launch
