#pragma once
// The lock over the data directory's shared game files (`versions`,
// `libraries`, `assets`, `runtimes`). Installs share it and may run side by
// side; the storage clean-up holds it alone, so it never deletes a file that
// an install is still downloading and no install starts while it deletes.
// The clean-up never waits: while an install holds a share it is refused.

#include <cstddef>
#include <mutex>
#include <utility>

#include <asio/awaitable.hpp>

#include "async/semaphore.hpp"

namespace tw::files {

class SharedFilesLock {
 public:
  // An install's share; given back when it goes.
  class Share {
   public:
    Share() = default;
    explicit Share(SharedFilesLock* lock) : lock_(lock) {}
    Share(Share&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Share& operator=(Share&& o) noexcept {
      if (this != &o) {
        reset();
        lock_ = std::exchange(o.lock_, nullptr);
      }
      return *this;
    }
    ~Share() { reset(); }
    void reset();

   private:
    SharedFilesLock* lock_ = nullptr;
  };

  // Waits while the clean-up holds the lock, then joins the installs.
  asio::awaitable<Share> share();
  // The lock alone, or an empty permit when an install holds a share or
  // another clean-up holds it.
  async::Semaphore::Permit try_alone();

 private:
  // Taken for a moment by each install on its way in and held by the
  // clean-up for its whole run, so installs queue behind a clean-up.
  async::Semaphore entry_{1};
  std::mutex mu_;
  std::size_t shares_ = 0;
};

// The one lock of this process.
SharedFilesLock& shared_files_lock();

}  // namespace tw::files
