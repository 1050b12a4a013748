#include "files/atomic_write.hpp"

#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace tw::files {

namespace fs = std::filesystem;

namespace {

// One mutex per temporary file in use, so overlapping writes of one target
// never write into the same temporary file. Keyed by the temporary path,
// which also covers two targets whose names read the same as text. An entry
// goes once no writer holds or waits for it.
class TemporaryLocks {
  struct Entry {
    std::mutex mu;
    int users = 0;  // holding or waiting
  };

 public:
  class Guard {
   public:
    Guard(TemporaryLocks& owner, std::string key)
        : owner_(owner), key_(std::move(key)), entry_(owner_.join(key_)) {
      entry_.mu.lock();
    }
    ~Guard() {
      entry_.mu.unlock();
      owner_.leave(key_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    TemporaryLocks& owner_;
    std::string key_;
    Entry& entry_;
  };

 private:
  Entry& join(const std::string& key) {
    std::lock_guard lock(mu_);
    Entry& entry = entries_[key];  // map nodes stay put while others come and go
    ++entry.users;
    return entry;
  }

  void leave(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (--it->second.users == 0) entries_.erase(it);
  }

  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

TemporaryLocks& temporary_locks() {
  static TemporaryLocks locks;
  return locks;
}

// A stable spelling of `p` for the lock table; "a/./b" and "a/b" are one file.
std::string lock_key(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().native();
}

}  // namespace

void write_atomic(const fs::path& target, std::string_view bytes, WriteOptions opts) {
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") throw Error("no file name");

  const fs::path temp = target.parent_path() /
                        fs::path("." + text::path_text(name) + "." +
                                 std::to_string(platform::process_id()) + ".part");
  const unsigned mode = opts.owner_only ? 0600 : 0644;

  TemporaryLocks::Guard guard(temporary_locks(), lock_key(temp));

  bool created = false;
  try {
    platform::File file = platform::File::create_truncated(temp, mode);
    created = true;
    file.write_all(bytes);
    // Without this a crash soon after the rename can leave an empty target.
    file.sync();
    file.close();
  } catch (Error& e) {
    if (created) platform::remove_file(temp);
    e.add_context("write " + text::path_text(temp));
    throw;
  }

  try {
    platform::rename_replace(temp, target);
  } catch (Error& e) {
    platform::remove_file(temp);
    e.add_context("replace " + text::path_text(target));
    throw;
  }

  // Makes the rename itself durable; the new content is in place either way.
  platform::sync_directory(target.has_parent_path() ? target.parent_path() : fs::path("."));
}

}  // namespace tw::files
