#pragma once
// A TCP server on 127.0.0.1 or ::1 that accepts every connection at once and
// serves each on its own thread, for tests of many clients at a time (silent
// or slow servers): `serve` may hold its connection as long as it likes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

class Listener {
 public:
  // Reads until the peer closes the connection (or 1 MiB came).
  static void hold(int fd) {
    char buf[4096];
    std::size_t total = 0;
    for (;;) {
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0 || (total += static_cast<std::size_t>(got)) >= (1u << 20)) return;
    }
  }

  Listener(int family, std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      len = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *v4;
    }
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 64) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (!ok_) return;
    accepting_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(mu_);
        if (stopping_) {
          ::close(c);
          return;
        }
        ++accepted_;
        open_.push_back(c);
        serving_.emplace_back([this, c] {
          serve_(c);
          std::lock_guard done(mu_);
          std::erase(open_, c);
          ::close(c);
        });
      }
    });
  }
  ~Listener() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      // Connections still held end now, so their threads can be joined.
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (accepting_.joinable()) accepting_.join();
    for (auto& t : serving_) t.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  int accepted() {
    std::lock_guard lock(mu_);
    return accepted_;
  }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  bool stopping_ = false;
  int accepted_ = 0;
  std::thread accepting_;
  std::vector<int> open_;
  std::vector<std::thread> serving_;
};

}  // namespace tw::test
