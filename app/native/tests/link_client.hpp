#pragma once
// The in-game client's side of the link for tests: a plain Unix socket that
// sends bytes and reads reply lines, each read bounded in time.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "ipc/requests.hpp"
#include "support/run_awaitable.hpp"

namespace tw::test {

class LinkClient {
 public:
  explicit LinkClient(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.native().size());
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }
  }
  ~LinkClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends what it can; false once the launcher no longer reads.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send_secret(const std::string& secret) { return send(R"({"secret":")" + secret + "\"}\n"); }
  void close_write() { ::shutdown(fd_, SHUT_WR); }

  // The next reply line without its LF; none when the launcher closed (or
  // nothing came within `limit`, which `timed_out` then tells).
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t lf = in_.find('\n');
      if (lf != std::string::npos) {
        std::string out = in_.substr(0, lf);
        in_.erase(0, lf + 1);
        return out;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Everything until the launcher closes the connection.
  std::string rest(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fill(deadline)) {
    }
    return std::exchange(in_, std::string());
  }

  bool closed() const { return closed_; }
  bool timed_out() const { return timed_out_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      timed_out_ = true;
      return false;
    }
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string in_;
  bool closed_ = false;
  bool timed_out_ = false;
};

struct HandledRequest {
  bool ok = false;
  nlohmann::json value;  // the data, or the error text
};

// One request through the handler, as the link would hand it on.
inline HandledRequest handle_request(app::App& state, const app::AppHandle& app, const nlohmann::json& request,
                                     std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto run = [&]() -> asio::awaitable<HandledRequest> {
    try {
      nlohmann::json data = co_await ipc::ipc_handle_request(state, app, request);
      co_return HandledRequest{true, std::move(data)};
    } catch (...) {
      co_return HandledRequest{false, current_error_text()};
    }
  };
  return run_awaitable(*app.runtime, run(), limit);
}

}  // namespace tw::test
