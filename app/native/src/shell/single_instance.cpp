#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <glib-unix.h>

#include "base/error.hpp"
#include "platform/env.hpp"
#include "shell/hand_over.hpp"

namespace tw::shell {

namespace {

constexpr const char* kLockName = "launcher.lock";

// $XDG_RUNTIME_DIR, else a private folder of this user under /tmp.
std::string runtime_folder() {
  if (auto dir = platform::env_var("XDG_RUNTIME_DIR"); dir && !dir->empty() && dir->front() == '/') return *dir;
  std::string dir = "/tmp/tarnwick-launcher-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw sys_error(errno, "create " + dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw sys_error(errno, "inspect " + dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
    throw make_error("{} is not a private folder of this user", dir);
  return dir;
}

// The data directory as one short name: the same folder reached by another
// spelling (a link, "..") gives the same name once it exists.
std::string data_dir_key(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(data_dir, ec);
  if (ec) p = data_dir;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(p, ec);
  const std::string bytes = (ec ? p.lexically_normal() : canonical).string();
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (int shift = 60; shift >= 0; shift -= 4) out += digits[(h >> shift) & 15];
  return out;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) throw make_error("socket path too long: {}", path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  const auto ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 1);
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

using Clock = HandOver::Clock;

// Asks the running launcher to come forward, waiting no later than
// `deadline`. What it sends past the acknowledgement goes to `said` (at most
// 4 KiB).
Asked ask_running(const std::string& path, Clock::time_point deadline, std::string* said) {
  const sockaddr_un addr = socket_address(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Asked::silent;
  auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
  // Both limits bound connect too: a listener whose queue is full makes it wait.
  set_timeouts(fd, left());
  RunningReply reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    return e == ENOENT ? Asked::absent : Asked::silent;
  }
  if (::send(fd, kFocusRequest.data(), kFocusRequest.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(kFocusRequest.size())) {
    char buf[512];
    while (left().count() > 0) {
      set_timeouts(fd, left());
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (!reply.take(std::string_view(buf, static_cast<std::size_t>(n)))) break;
    }
  }
  ::close(fd);
  if (auto says = reply.says(); said && says) *said = std::move(*says);
  return reply.asked();
}

}  // namespace

SingleInstance::SingleInstance(int lock_fd, int socket_fd, std::string socket_path)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), socket_path_(std::move(socket_path)) {}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::filesystem::path& data_dir,
                                                        std::string* running_says) {
  // The lock lives in the data directory itself, so two launchers on it
  // exclude each other whatever runtime folder each was given (cron, ssh,
  // sudo -u). Read-only is enough for flock, and lets another user's start
  // on a shared folder find the lock taken instead of failing to open it.
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const std::string lock_path = (data_dir / kLockName).string();
  // Non-blocking, so a FIFO or device planted under the lock's name cannot
  // hang the start; only a plain file is taken for the lock.
  const auto not_a_file = [&] { return make_error("{} is not a regular file; move it away and start again", lock_path); };
  int lock_fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (lock_fd < 0) {
    const int e = errno;
    // A link (refused by O_NOFOLLOW), a socket or a folder under the lock's
    // name fails the open itself; the user is told what is in the way, not
    // the system's word for it.
    struct stat in_place {};
    if (::lstat(lock_path.c_str(), &in_place) == 0 && !S_ISREG(in_place.st_mode)) throw not_a_file();
    throw sys_error(e, "open " + lock_path);
  }
  struct stat lock_stat {};
  if (::fstat(lock_fd, &lock_stat) != 0 || !S_ISREG(lock_stat.st_mode)) {
    ::close(lock_fd);
    throw not_a_file();
  }
  const std::string dir = runtime_folder();
  const std::string socket_path = dir + "/tarnwick-launcher-" + data_dir_key(data_dir) + ".sock";
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(lock_fd);
    if (e != EWOULDBLOCK) throw sys_error(e, "lock " + lock_path);
    const HandOver hand_over(Clock::now());
    for (;;) {
      const Asked asked = ask_running(socket_path, hand_over.deadline(), running_says);
      const HandOver::Next next = hand_over.after(asked, Clock::now());
      if (next == HandOver::Next::end_start) return nullptr;
      if (next == HandOver::Next::give_up) break;
      std::this_thread::sleep_for(HandOver::kPause);
    }
    throw Error("another Tarnwick launcher holds this data folder and is not answering");
  }
  // Holding the lock, any socket file left is a dead launcher's.
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw sys_error(errno, "create the instance socket");
  const sockaddr_un addr = socket_address(socket_path);
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0 || ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    const int e = bound != 0 ? bind_errno : errno;
    ::close(fd);
    ::close(lock_fd);
    throw sys_error(e, "listen on " + socket_path);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd, socket_path));
}

SingleInstance::~SingleInstance() {
  if (source_) g_source_remove(source_);
  ::close(socket_fd_);
  // After a release the name may already be another launcher's.
  if (!released_) ::unlink(socket_path_.c_str());
  ::close(lock_fd_);
}

void SingleInstance::release() {
  std::lock_guard hold(holding_);
  if (released_.exchange(true)) return;
  ::unlink(socket_path_.c_str());
  ::flock(lock_fd_, LOCK_UN);
}

bool SingleInstance::run_holding(const std::function<void()>& work) {
  std::lock_guard hold(holding_);
  if (released_) return false;
  work();
  return true;
}

void SingleInstance::listen(std::function<void()> on_second_start) {
  on_second_start_ = std::move(on_second_start);
  if (!source_)
    source_ = g_unix_fd_add(socket_fd_, G_IO_IN,
                            [](gint fd, GIOCondition c, gpointer self) -> gboolean {
                              return on_ready(fd, static_cast<unsigned>(c), self);
                            },
                            this);
}

int SingleInstance::on_ready(int, unsigned, void* self_ptr) {
  auto* self = static_cast<SingleInstance*>(self_ptr);
  self->answer_waiting(self->on_second_start_);
  return G_SOURCE_CONTINUE;
}

void SingleInstance::answer_waiting(const std::function<void()>& on_second_start) {
  for (;;) {
    int peer = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) break;
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool same_user =
        ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    if (same_user) {
      set_timeouts(peer, std::chrono::seconds(1));
      char buf[16];
      const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
      const auto reply = reply_to(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0), answer_);
      if (reply) {
        ::send(peer, reply->data(), reply->size(), MSG_NOSIGNAL);
        if (on_second_start) on_second_start();
      }
    }
    ::close(peer);
  }
}

}  // namespace tw::shell
