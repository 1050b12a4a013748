#pragma once
// Runs a piece of a test in a forked child with a mount namespace of its
// own, so that bind mounts made for it go with the child and never touch the
// machine's.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace tw::test {

// Each (folder, at) pair of `binds` is bound at `at` first, then `body` runs.
// The child's exit status: 0 when `body` returned, 1 when it threw, 77 when
// this system allows no mount, -1 when the child did not finish.
inline int in_own_mount_namespace(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& binds,
                                  const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    for (const auto& [folder, at] : binds)
      if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
    try {
      body();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tw::test
