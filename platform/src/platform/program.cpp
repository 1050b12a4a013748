/*
 * Runs a command-line tool under a deadline and finds one in PATH. After spawning, both output
 * pipes are polled together until each has ended, then the process is polled for its exit code,
 * with one deadline covering both phases. Each later failure or timeout goes through the same
 * path, which kills the tool and reaps it before returning none.
 */
#include "platform/program.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace tw::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 0.9 ms left counts as 0, which callers take as expired.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

std::optional<ProgramOutput> give_up(Process& p) {
  // The wait after the kill reaps the child, so no zombie stays behind.
  p.kill();
  p.wait();
  return std::nullopt;
}

}  // namespace

std::optional<ProgramOutput> run_program(const SpawnOptions& options, std::chrono::milliseconds limit,
                                         std::size_t max_bytes) {
  Spawned s;
  try {
    s = spawn_process(options);
  } catch (...) {
    return std::nullopt;
  }
  const auto deadline = Clock::now() + limit;
  ProgramOutput result;
  ReadPipe* pipes[2] = {&s.out, &s.err};
  char buf[4096];
  try {
    // Both pipes must be drained side by side: a tool blocked on a full standard error would never
    // finish its standard output.
    while (s.out.is_open() || s.err.is_open()) {
      pollfd fds[2];
      nfds_t n = 0;
      ReadPipe* polled[2];
      for (ReadPipe* p : pipes) {
        if (!p->is_open()) continue;
        fds[n] = pollfd{p->native_handle(), POLLIN, 0};
        polled[n++] = p;
      }
      const int ms = remaining_ms(deadline);
      if (ms == 0) return give_up(*s.process);
      const int ready = ::poll(fds, n, ms);
      // The time left is worked out anew on each round, so interruptions can't stretch the limit.
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return give_up(*s.process);
      for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        const std::size_t got = polled[i]->read(buf, sizeof buf);
        if (got == 0) {
          polled[i]->close();
        } else if (polled[i] == &s.out && result.out.size() < max_bytes) {
          result.out.append(buf, std::min(got, max_bytes - result.out.size()));
        }
      }
    }
    // Both streams are closed; the tool is ending or has handed them on.
    for (;;) {
      if (auto code = s.process->try_wait()) {
        result.exit_code = *code;
        return result;
      }
      if (remaining_ms(deadline) == 0) return give_up(*s.process);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (...) {
    return give_up(*s.process);
  }
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  // A slash would let the name reach outside the PATH folder it is joined to.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry would mean the working folder; it is never searched.
    if (!dir.empty() && dir.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace tw::platform
