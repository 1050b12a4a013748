#pragma once
// A child process that runs until the handle goes: a pid that some running
// process has, for tests of what the launcher leaves to live processes.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::test {

struct LiveProcess {
  int gate[2] = {-1, -1};
  pid_t pid = -1;
  LiveProcess() {
    if (::pipe(gate) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      char c;
      ::close(gate[1]);
      while (::read(gate[0], &c, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(gate[0]);
  }
  ~LiveProcess() {
    ::close(gate[1]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
};

}  // namespace tw::test
