#pragma once
// The process's limit on open descriptors. Many systems start processes at
// a soft limit of 1024 with a far higher hard limit; the launcher holds many
// files, sockets and children at once, so it takes what it is allowed.

#include <cstdint>
#include <utility>

namespace tw::platform {

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard
// limit; returns the soft limit in force afterwards (0 when it cannot be
// read). A limit that cannot be raised stays as it was.
std::uint64_t raise_descriptor_limit() noexcept;

// One descriptor owned: closed when the owner goes or takes another, handed
// over by a move.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const noexcept { return fd_; }
  // The descriptor, no longer owned.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the one owned (its result unread) and owns `fd` instead.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tw::platform
