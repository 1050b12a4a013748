/*
 * Moves the calling thread to the idle policy after testing the way back, and reads, sets and
 * resets a process's autogroup nice value through /proc. Undoing comes together in
 * restore_normal_priority, which walks the threads first and the autogroup second. Nothing is
 * remembered between calls: what is lowered is read from the kernel each time. Failures come back
 * as false or an empty value, not as exceptions.
 */
#include "platform/priority.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace tw::platform {

namespace {

bool set_policy(int tid, int policy) noexcept {
  sched_param p{};
  // Both policies used here accept only static priority 0; a tid of 0 means the calling thread.
  p.sched_priority = 0;
  return ::sched_setscheduler(tid, policy, &p) == 0;
}

// An unopenable file gives an empty string, and a read error keeps what came before it.
std::string read_small(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > 4096) break;
  }
  ::close(fd);
  return out;
}

std::string autogroup_path(int pid) { return "/proc/" + std::to_string(pid) + "/autogroup"; }

// The thread ids of `pid`; empty when the process is gone.
std::set<int> threads_of(int pid) {
  std::set<int> tids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int tid = 0;
    auto [p, err] = std::from_chars(name.data(), name.data() + name.size(), tid);
    // The whole name must be a number, so "12x" is skipped.
    if (err == std::errc() && p == name.data() + name.size()) tids.insert(tid);
  }
  return tids;
}

}  // namespace

bool enter_idle_policy_undoably() noexcept {
  if (!set_policy(0, SCHED_IDLE)) return false;
  // The kernel treats leaving the idle policy like lowering nice to the
  // thread's own value; the only sure test is to try.
  if (!set_policy(0, SCHED_OTHER)) return false;
  // The test above left the thread at the normal policy, so it has to go idle once more.
  return set_policy(0, SCHED_IDLE);
}

bool autogroups_enabled() noexcept {
  try {
    const std::string v = read_small("/proc/sys/kernel/sched_autogroup_enabled");
    return !v.empty() && v[0] == '1';
  } catch (...) {
    return false;
  }
}

std::optional<int> autogroup_nice(int pid) noexcept {
  try {
    // "/autogroup-123 nice 10\n"
    const std::string text = read_small(autogroup_path(pid));
    const auto at = text.find(" nice ");
    if (at == std::string::npos) return std::nullopt;
    // Skips the six characters of " nice ": in the sample above the match is at 14, parsing starts
    // at 20, reads 10 and stops at the newline.
    const char* first = text.data() + at + 6;
    const char* last = text.data() + text.size();
    int nice = 0;
    auto [p, err] = std::from_chars(first, last, nice);
    if (err != std::errc()) return std::nullopt;
    return nice;
  } catch (...) {
    return std::nullopt;
  }
}

bool set_autogroup_nice(int pid, int nice) noexcept {
  try {
    const std::string path = autogroup_path(pid);
    const std::string value = std::to_string(nice);
    for (int attempt = 0; attempt < 6; ++attempt) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return false;
      ssize_t n = ::write(fd, value.data(), value.size());
      // Saved at once, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      if (n == static_cast<ssize_t>(value.size())) return true;
      // A short write or any other error is final; only EAGAIN and EINTR are retried, so the
      // caller can block for about 660 ms.
      if (n >= 0 || (err != EAGAIN && err != EINTR)) return false;
      // Unprivileged writers share one slot per 100 ms, system-wide.
      std::this_thread::sleep_for(std::chrono::milliseconds(110));
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool restore_normal_priority(int pid) noexcept {
  bool ok = true;
  try {
    for (int pass = 0; pass < 8; ++pass) {
      bool changed = false;
      for (int tid : threads_of(pid)) {
        const int policy = ::sched_getscheduler(tid);
        // The kernel may report the reset-on-fork flag mixed into the policy, so it is masked off
        // before comparing; a negative result means the thread could not be queried, usually
        // because it has ended.
        if (policy < 0 || (policy & ~SCHED_RESET_ON_FORK) != SCHED_IDLE) continue;
        if (set_policy(tid, SCHED_OTHER)) {
          changed = true;
        } else if (::sched_getscheduler(tid) >= 0) {
          ok = false;  // still there and still idle
        }
      }
      // With three idle threads, the first pass moves them and a second that finds none ends the
      // loop.
      if (!changed) break;
    }
  } catch (...) {
    ok = false;
  }
  // Only a session leader has an autogroup that is not the launcher's own.
  if (::getsid(pid) == pid) {
    // An unreadable or already non-positive nice value needs no write and does not count as
    // failure.
    if (auto nice = autogroup_nice(pid); nice && *nice > 0 && !set_autogroup_nice(pid, 0)) ok = false;
  }
  return ok;
}

}  // namespace tw::platform
