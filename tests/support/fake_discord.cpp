/*
 * Runs a Unix-socket server on one background thread that reads length-prefixed frames, stores
 * them and answers through a replaceable callback. The constructor binds and listens before it
 * starts the thread, so a client can connect as soon as the object exists. run() accepts a
 * connection and stays in serve() until it ends; a second client waits in the listen backlog
 * meanwhile. Frames, callback and counters are shared with the test's thread under mu_, and cv_
 * wakes the waiting calls. Waits for input go through wait_readable(), which the destructor ends
 * through the wake_ pipe.
 */
#include "support/fake_discord.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tw::test {

namespace {

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The zeroed struct supplies the terminating zero, so a path that fills sun_path completely is
  // refused too.
  if (path.native().size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(a.sun_path, path.c_str(), path.native().size());
  return a;
}

int bound_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = address_of(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("fake Discord socket: " + std::string(std::strerror(errno)));
  return fd;
}

// Going through unsigned char stops sign extension: a byte 0xff would otherwise set all the higher
// bits. The bytes 2c 01 00 00 give 0x2c + (1 << 8) = 300.
std::uint32_t le32(const char* p) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

}  // namespace

// Closing a bound socket leaves its file in place, so a later connect to the path is refused.
void make_stale_socket(const std::filesystem::path& path) { ::close(bound_socket(path)); }

FakeDiscord::FakeDiscord(std::filesystem::path path) : path_(std::move(path)) {
  listen_fd_ = bound_socket(path_);
  if (::listen(listen_fd_, 4) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake Discord");
  thread_ = std::thread([this] { run(); });
}

FakeDiscord::~FakeDiscord() {
  // Set before the wake-up byte, so that serve() does not count this shutdown as a close by the
  // client. The byte is never read, so every later poll sees it as well.
  stopping_ = true;
  const char b = 0;
  (void)!::write(wake_[1], &b, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::string FakeDiscord::header(std::uint32_t op, std::uint32_t length) {
  std::string out(8, '\0');
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>((op >> (8 * i)) & 0xff);
    out[static_cast<std::size_t>(4 + i)] = static_cast<char>((length >> (8 * i)) & 0xff);
  }
  return out;
}

std::string FakeDiscord::frame(std::uint32_t op, const std::string& payload) {
  return header(op, static_cast<std::uint32_t>(payload.size())) + payload;
}

std::optional<std::string> FakeDiscord::ok_reply(const Frame&) {
  return frame(1, R"({"cmd":"DISPATCH","data":{},"evt":"READY","nonce":null})");
}

void FakeDiscord::set_reply(Reply reply) {
  std::lock_guard lock(mu_);
  reply_ = std::move(reply);
}

std::vector<FakeDiscord::Frame> FakeDiscord::frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}

std::vector<FakeDiscord::Frame> FakeDiscord::wait_frames(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // On a timeout the caller still gets the frames so far, so it has to check their number.
  cv_.wait_for(lock, limit, [&] { return frames_.size() >= n; });
  return frames_;
}

int FakeDiscord::accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

int FakeDiscord::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool FakeDiscord::wait_closed(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return closed_ >= n; });
}

bool FakeDiscord::wait_readable(int fd) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p[1].revents & POLLIN) || stopping_) return false;
    // Any event counts, a hang-up included: the recv that follows then reports the end of the
    // connection.
    if (p[0].revents) return true;
  }
}

void FakeDiscord::run() {
  while (wait_readable(listen_fd_)) {
    const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    int number;
    {
      std::lock_guard lock(mu_);
      number = ++accepted_;
    }
    serve(c, number);
    ::close(c);
  }
}

void FakeDiscord::serve(int fd, int connection) {
  auto read_n = [&](std::string& out, std::size_t n) {
    out.clear();
    char buf[4096];
    while (out.size() < n) {
      if (!wait_readable(fd)) return false;
      // Never asks for more than is missing, so the start of the next frame stays in the socket.
      const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return false;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return true;
  };
  for (;;) {
    std::string header;
    std::string payload;
    if (!read_n(header, 8) || !read_n(payload, le32(header.data() + 4))) break;
    Frame f;
    f.op = le32(header.data());
    f.payload = payload;
    f.value = nlohmann::json::parse(payload, nullptr, false);
    if (f.value.is_discarded()) f.value = nullptr;
    f.connection = connection;
    Reply reply;
    {
      // Stored before the answer goes out, so a client that has its reply can rely on frames()
      // holding the request. The callback is copied and runs outside the lock, so it may call
      // set_reply() or frames() itself.
      std::lock_guard lock(mu_);
      frames_.push_back(f);
      reply = reply_;
    }
    cv_.notify_all();
    if (auto bytes = reply(f)) {
      std::string_view rest = *bytes;
      while (!rest.empty()) {
        // MSG_NOSIGNAL turns a write to a closed client into an error instead of a SIGPIPE that
        // ends the test binary.
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
  }
  if (!stopping_) {
    std::lock_guard lock(mu_);
    ++closed_;
  }
  cv_.notify_all();
}

}  // namespace tw::test
