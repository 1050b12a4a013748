#pragma once
// A stand-in for the Discord desktop client's local socket: listens on a Unix
// socket path, takes one connection at a time, records every frame (opcode,
// length, JSON payload) it receives and answers each as the test says: a
// normal reply, raw bytes (a bad header), or nothing at all.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::test {

class FakeDiscord {
 public:
  struct Frame {
    std::uint32_t op = 0;
    std::string payload;
    nlohmann::json value;   // the payload parsed; null when it is not JSON
    int connection = 0;     // 1 for the first accepted connection, and so on
  };
  // The bytes to answer `frame` with, or nothing to stay silent.
  using Reply = std::function<std::optional<std::string>(const Frame& frame)>;

  explicit FakeDiscord(std::filesystem::path path);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  // One frame as the wire carries it: opcode and length little-endian, then
  // the payload.
  static std::string frame(std::uint32_t op, const std::string& payload);
  // A frame's header alone, announcing `length` bytes.
  static std::string header(std::uint32_t op, std::uint32_t length);
  // What Discord sends back to any frame: a small dispatch.
  static std::optional<std::string> ok_reply(const Frame&);

  void set_reply(Reply reply);
  const std::filesystem::path& path() const { return path_; }

  // Every frame received so far, in order.
  std::vector<Frame> frames() const;
  // Waits (at most `limit`) until `n` frames have come; the frames then.
  std::vector<Frame> wait_frames(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Connections accepted and connections the client has closed.
  int accepted() const;
  int closed() const;
  // Waits (at most `limit`) until the client has closed `n` connections.
  bool wait_closed(int n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  void run();
  void serve(int fd, int connection);
  bool wait_readable(int fd);

  std::filesystem::path path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Reply reply_ = ok_reply;
  std::vector<Frame> frames_;
  int accepted_ = 0;
  int closed_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Takes the place of a Discord socket file that a client that died left
// behind: the path names a socket nobody listens on.
void make_stale_socket(const std::filesystem::path& path);

}  // namespace tw::test
