#pragma once
// The locks of one launcher's account work: one save of an accounts file at
// a time, and one renewal of an account at a time, so that a second caller
// finds the token the first one got instead of spending the refresh token
// twice. Their owner (the App) keeps one set for its run; another owner in
// the same process (a second App, a test) has its own.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "async/semaphore.hpp"

namespace tw::auth {

class AccountLocks {
 public:
  AccountLocks() = default;
  AccountLocks(const AccountLocks&) = delete;
  AccountLocks& operator=(const AccountLocks&) = delete;

  // The save lock of the accounts file `file`, by its absolute path.
  std::mutex& save_lock(const std::filesystem::path& file);
  // The renewal lock of account `uuid` in the accounts file `file`, by the
  // file's absolute path and the uuid.
  async::Semaphore& renewal_lock(const std::filesystem::path& file, const std::string& uuid);

 private:
  std::mutex mu_;  // over both tables, held only to find or add an entry
  std::map<std::string, std::unique_ptr<std::mutex>> saves_;
  std::map<std::string, std::unique_ptr<async::Semaphore>> renewals_;
};

}  // namespace tw::auth
