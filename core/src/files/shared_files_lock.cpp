#include "files/shared_files_lock.hpp"

#include "async/acquire.hpp"

namespace tw::files {

void SharedFilesLock::Share::reset() {
  if (!lock_) return;
  SharedFilesLock* lock = std::exchange(lock_, nullptr);
  std::lock_guard guard(lock->mu_);
  --lock->shares_;
}

asio::awaitable<SharedFilesLock::Share> SharedFilesLock::share() {
  auto entry = co_await async::acquire(entry_);
  {
    std::lock_guard guard(mu_);
    ++shares_;
  }
  co_return Share(this);
}

async::Semaphore::Permit SharedFilesLock::try_alone() {
  auto entry = entry_.try_acquire();
  if (!entry) return entry;
  // Every install counted so far came in through `entry_`, which is held
  // now, so no share can be added until the permit goes.
  std::lock_guard guard(mu_);
  if (shares_ > 0) return {};
  return entry;
}

SharedFilesLock& shared_files_lock() {
  static SharedFilesLock lock;
  return lock;
}

}  // namespace tw::files
