#pragma once
// Runs a piece of a test in a forked child whose address space may grow by
// no more than a given number of bytes: a reader that keeps more than its
// bound fails to allocate there, not in the test process.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>

namespace tw::test {

// What `body` gives when run in a child process whose address space may grow
// by no more than `room` bytes; -1 when the child did not finish, -2 when
// `body` threw (an allocation that did not fit among others).
inline long with_memory_room(std::size_t room, const std::function<long()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{now + room, now + room};
    long answer = -1;
    if (::setrlimit(RLIMIT_AS, &limit) == 0) {
      try {
        answer = body();
      } catch (...) {
        answer = -2;
      }
    }
    (void)!::write(fds[1], &answer, sizeof answer);
    ::_exit(0);
  }
  ::close(fds[1]);
  long answer = -1;
  if (child < 0 || ::read(fds[0], &answer, sizeof answer) != sizeof answer) answer = -1;
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return answer;
}

}  // namespace tw::test
