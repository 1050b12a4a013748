#pragma once
// Child processes: started with posix_spawn from an argument vector (never a
// shell), standard input from /dev/null, standard output and error on pipes,
// every other descriptor closed, optionally at a lower priority that can be
// taken back (platform/priority.hpp). One handle
// per child reaps it exactly once, caches its exit status and kills it
// through a pidfd, so a recycled pid is never signalled.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::platform {

// The read end of a pipe, closed when the handle goes.
class ReadPipe {
 public:
  ReadPipe() = default;
  explicit ReadPipe(int fd) noexcept : fd_(fd) {}
  ReadPipe(ReadPipe&& other) noexcept;
  ReadPipe& operator=(ReadPipe&& other) noexcept;
  ReadPipe(const ReadPipe&) = delete;
  ReadPipe& operator=(const ReadPipe&) = delete;
  ~ReadPipe();

  bool is_open() const noexcept { return fd_ >= 0; }
  // Up to `n` bytes into `buf`, resuming after interruptions; 0 at the end of
  // the stream. Throws tw::Error with the system message on a read error.
  std::size_t read(char* buf, std::size_t n);
  void close() noexcept;
  int native_handle() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

struct SpawnOptions {
  std::filesystem::path program;   // run as it is, not looked up in PATH
  std::vector<std::string> args;   // argv[1..]; argv[0] is the program
  std::filesystem::path cwd;       // empty: the launcher's own
  // Set over the launcher's own environment, in order; a later pair wins.
  std::vector<std::pair<std::string, std::string>> env;
  bool low_priority = false;       // below normal until restore_priority
  // Standard error goes into the standard output's pipe, so the two keep the
  // order in which the child wrote them; `Spawned::err` stays closed.
  bool error_into_output = false;
};

// A started child. Safe to share between threads: polls, waits and kills
// take one internal lock.
class Process {
 public:
  Process(int pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  int pid() const noexcept { return pid_; }

  // The exit code once the child has ended (reaping it the first time), none
  // while it runs. A child killed by signal N reads as 128 + N. Throws
  // tw::Error when the status cannot be learnt.
  std::optional<int> try_wait();
  // Blocks until the child ends; its exit code as try_wait gives it.
  int wait();
  // Sends SIGKILL; false when the child had already been reaped or the
  // signal could not be sent.
  bool kill() noexcept;
  // Back to normal priority after a low-priority start; false when the child
  // has ended or part of it stays lowered.
  bool restore_priority() noexcept;

 private:
  std::optional<int> reap(bool block);

  std::mutex mu_;
  const int pid_;
  int pidfd_;
  std::optional<int> exit_code_;
};

struct Spawned {
  std::shared_ptr<Process> process;
  ReadPipe out;  // the child's standard output
  ReadPipe err;  // the child's standard error (closed when it goes into `out`)
};

// Starts the child. Fails with tw::Error of kind io carrying the system
// message (a missing program, no permission, a bad working folder) and then
// nothing runs. Also makes SIGPIPE ignored in this process, so a write to a
// closed pipe or socket fails with EPIPE instead of ending the launcher.
Spawned spawn_process(const SpawnOptions& options);

// Ignores SIGPIPE process-wide; idempotent.
void ignore_sigpipe() noexcept;

}  // namespace tw::platform
