#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/error.hpp"
#include "platform/priority.hpp"

extern char** environ;

namespace tw::platform {

ReadPipe::ReadPipe(ReadPipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReadPipe& ReadPipe::operator=(ReadPipe&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReadPipe::~ReadPipe() { close(); }

void ReadPipe::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t ReadPipe::read(char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw sys_error(errno);
  }
}

Process::~Process() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<int> Process::reap(bool block) {
  if (exit_code_) return exit_code_;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) break;
    if (r == 0) return std::nullopt;
    if (errno != EINTR) throw sys_error(errno, fmt::format("wait for process {}", pid_));
  }
  if (WIFEXITED(status)) {
    exit_code_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // The shell's convention, so a crash by signal reads as a failure code.
    exit_code_ = 128 + WTERMSIG(status);
  } else {
    exit_code_ = 128;
  }
  if (pidfd_ >= 0) {
    ::close(pidfd_);
    pidfd_ = -1;
  }
  return exit_code_;
}

std::optional<int> Process::try_wait() {
  std::lock_guard lock(mu_);
  return reap(false);
}

int Process::wait() {
  for (;;) {
    int fd = -1;
    {
      std::lock_guard lock(mu_);
      if (auto code = reap(false)) return *code;
      fd = pidfd_ >= 0 ? ::dup(pidfd_) : -1;
    }
    // Wait outside the lock so a kill can still get in.
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 1000);
      ::close(fd);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

bool Process::kill() noexcept {
  std::lock_guard lock(mu_);
  if (exit_code_) return false;
  if (pidfd_ >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0;
  // Without a pidfd the pid is still ours: it is not reaped, so not reused.
  return ::kill(pid_, SIGKILL) == 0;
}

bool Process::restore_priority() noexcept {
  std::lock_guard lock(mu_);
  // An unreaped child keeps its pid, so the threads looked at are its own.
  if (exit_code_) return false;
  return restore_normal_priority(pid_);
}

void ignore_sigpipe() noexcept {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overlay) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : overlay) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& s) { return s.compare(0, prefix.size(), prefix) == 0; });
    env.push_back(prefix + value);
  }
  return env;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

}  // namespace

Spawned spawn_process(const SpawnOptions& options) {
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, ignore_sigpipe);

  int out_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) throw sys_error(errno);
  Fd out_r{out_fds[0]}, out_w{out_fds[1]};
  Fd err_r{-1}, err_w{-1};
  if (!options.error_into_output) {
    int err_fds[2];
    if (::pipe2(err_fds, O_CLOEXEC) != 0) throw sys_error(errno);
    err_r.fd = err_fds[0];
    err_w.fd = err_fds[1];
  }

  FileActions fa;
  int rc = posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa.get(), out_w.fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa.get(), options.error_into_output ? out_w.fd : err_w.fd, 2);
  if (rc == 0 && !options.cwd.empty())
    rc = posix_spawn_file_actions_addchdir_np(fa.get(), options.cwd.c_str());
  // Nothing else of the launcher (sockets of the sign-in listener and the
  // in-game link, open records) may reach the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
  if (rc != 0) throw sys_error(rc);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and mask whatever the
  // launcher set up (SIGPIPE ignored would otherwise be inherited).
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_s;
  argv_s.push_back(options.program.native());
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = child_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  auto do_spawn = [&] {
    rc = ::posix_spawn(&pid, options.program.c_str(), fa.get(), &attr, argv.data(), envp.data());
  };
  bool spawned = false;
  if (options.low_priority) {
    // The child inherits the scheduling policy of the thread that creates
    // it; a thread of its own changes only itself, so the child runs at the
    // idle policy from its first instruction and the launcher never does.
    std::thread([&] {
      if (!enter_idle_policy_undoably()) return;
      do_spawn();
      spawned = true;
    }).join();
    if (!spawned && autogroups_enabled()) {
      // A session of its own gives the child its own autogroup to lower.
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
      do_spawn();
      spawned = true;
      if (rc == 0) set_autogroup_nice(pid, 10);
    }
  }
  if (!spawned) do_spawn();
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw sys_error(rc);

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);

  Spawned s;
  s.process = std::make_shared<Process>(pid, pidfd);
  s.out = ReadPipe(std::exchange(out_r.fd, -1));
  s.err = ReadPipe(std::exchange(err_r.fd, -1));
  return s;
}

}  // namespace tw::platform
