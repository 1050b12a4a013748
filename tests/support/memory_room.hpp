#pragma once
// Running a piece of a test in a child process whose address space may grow
// by no more than a fixed number of bytes: code that holds more than that
// fails to allocate there (and ends the child), not in the test process.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>

namespace tw::test {

// What `body` gives when run in a forked child allowed `room` bytes of
// address space beyond what it has at the fork; -1 when the child did not
// finish (it crashed or was killed), -2 when `body` threw. Thread stacks
// count towards `room`. Every thread of the child allocates from the one
// main heap: a heap of its own reserves far more address space than it
// uses, which the room would refuse.
inline long with_memory_room(std::size_t room, const std::function<long()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::mallopt(M_ARENA_MAX, 1);
    std::size_t pages = 0;
    {
      std::ifstream statm("/proc/self/statm");
      statm >> pages;
    }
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
