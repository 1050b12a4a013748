#pragma once
// One launcher per user: the first start holds a lock and listens on a Unix
// socket (mode 0600, in $XDG_RUNTIME_DIR); a later start finds the lock
// taken, asks the running launcher through the socket to bring its window
// forward, and ends. Its command line is never sent.

#include <functional>
#include <memory>
#include <string>

namespace tw::shell {

class SingleInstance {
 public:
  // The lock when this is the first launcher; nullptr when another one runs
  // (it has then been asked to come forward). Throws tw::Error when neither
  // can be found out.
  static std::unique_ptr<SingleInstance> acquire();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Calls `on_second_start` on the GTK main thread for each later start of
  // the same user.
  void listen(std::function<void()> on_second_start);

 private:
  SingleInstance(int lock_fd, int socket_fd, std::string socket_path);
  static int on_ready(int fd, unsigned condition, void* self);

  int lock_fd_;
  int socket_fd_;
  std::string socket_path_;
  unsigned source_ = 0;
  std::function<void()> on_second_start_;
};

}  // namespace tw::shell
