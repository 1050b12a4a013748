/*
 * Lifts the soft descriptor limit towards the hard one, and closes an owned descriptor when
 * another replaces it.
 */
#include "platform/descriptors.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace tw::platform {

std::uint64_t raise_descriptor_limit() noexcept {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  rlim_t want = lim.rlim_max;
  // An unlimited hard limit still stops at the kernel's own ceiling.
  if (want == RLIM_INFINITY) {
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long ceiling = 0;
    if (!(in >> ceiling) || ceiling == 0) return static_cast<std::uint64_t>(lim.rlim_cur);
    want = static_cast<rlim_t>(ceiling);
  }
  // Never lowers the limit: a soft 1024 under a hard 4096 becomes 4096, and when setrlimit fails
  // `lim` keeps the old figure to return.
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    rlimit raised = lim;
    raised.rlim_cur = want;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

void OwnedFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace tw::platform
