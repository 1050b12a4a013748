/*
 * Finds or creates locks in two tables under one mutex. Entries are never removed, so a returned
 * reference lasts as long as the AccountLocks.
 */
#include "auth/account_locks.hpp"

#include <system_error>

namespace tw::auth {

namespace fs = std::filesystem;

std::mutex& AccountLocks::save_lock(const fs::path& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  // Normalised as text only: /a/./b and /a/b share a lock, a symlink gets its own.
  std::string key = (ec ? file : abs).lexically_normal().native();
  std::lock_guard lock(mu_);
  auto& slot = saves_[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

async::Semaphore& AccountLocks::renewal_lock(const fs::path& file, const std::string& uuid) {
  std::error_code ec;
  std::string key = fs::absolute(file, ec).lexically_normal().native() + '\n' + uuid;
  std::lock_guard lock(mu_);
  auto& slot = renewals_[key];
  if (!slot) slot = std::make_unique<async::Semaphore>(1);
  return *slot;
}

}  // namespace tw::auth
