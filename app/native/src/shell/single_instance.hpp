#pragma once
// One launcher per data directory, whether it opens its window or serves
// the browser: two of them would overwrite each other's records, settings
// and accounts. The first start holds a lock and listens on a Unix socket
// (mode 0600, in $XDG_RUNTIME_DIR), both named after the data directory; a
// later start on the same data directory finds the lock taken, asks the
// running launcher through the socket to bring its window forward, and
// ends. Its command line is never sent.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tw::shell {

class SingleInstance {
 public:
  // The lock when this is the first launcher on `data_dir`; nullptr when
  // another one runs there (it has then been asked to come forward, and
  // `running_says`, when given, holds what it answered past its
  // acknowledgement: see `set_answer`). Throws tw::Error when neither can be
  // found out, when the lock's name holds anything but a regular file, and
  // when the launcher holding the lock has not answered within a few
  // seconds.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& data_dir,
                                                 std::string* running_says = nullptr);

  // What a later start hears after the acknowledgement (the serving
  // launcher's address line); empty by default. Set before answering.
  void set_answer(std::string text) { answer_ = std::move(text); }
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Calls `on_second_start` on the GTK main thread for each later start on
  // the same data directory.
  void listen(std::function<void()> on_second_start);

  // Without GTK's loop: the socket to wait on for readiness, and what to do
  // once it is ready (answers every later start waiting there).
  int socket_fd() const { return socket_fd_; }
  void answer_waiting(const std::function<void()>& on_second_start);

  // Gives up the lock and the socket's name while this process goes on
  // (for the self-update, just before the new launcher starts in it): a
  // start from then on becomes the first launcher. Callable from any
  // thread; the descriptors close with the process image.
  void release();

  // Runs `work` (on any thread) unless the lock was given up, and keeps the
  // lock until it returns: a release meanwhile waits for it. True when it
  // ran.
  bool run_holding(const std::function<void()>& work);

 private:
  SingleInstance(int lock_fd, int socket_fd, std::string socket_path);
  static int on_ready(int fd, unsigned condition, void* self);

  int lock_fd_;
  int socket_fd_;
  std::string socket_path_;
  unsigned source_ = 0;
  std::atomic<bool> released_{false};
  std::mutex holding_;
  std::function<void()> on_second_start_;
  std::string answer_;
};

}  // namespace tw::shell
