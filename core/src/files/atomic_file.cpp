#include "files/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/data_dir.hpp"
#include "files/plain_path.hpp"
#include "files/temporary_places.hpp"
#include "platform/file_tree.hpp"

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

// A stable spelling of `p` for the tables; "a/./b" and "a/b" are one file.
std::string path_key(const fs::path& p) {
  if (is_plain_absolute(p.native())) return p.native();
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().native();
}

fs::path folder_of(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The stable spelling of the folder of `target`, without building a path
// for the usual absolute target.
std::string_view folder_key_of(const fs::path& target, std::string& scratch) {
  const std::string& text = target.native();
  if (is_plain_absolute(text)) {
    const auto slash = text.rfind('/');
    return slash == 0 ? std::string_view("/") : std::string_view(text).substr(0, slash);
  }
  scratch = path_key(folder_of(target));
  return scratch;
}

fs::path checked_name(const fs::path& target) {
  fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") throw Error("no file name");
  return name;
}

// The mark in a temporary's name ".{name}.{mark}.part"; none for any other
// name.
std::optional<std::string_view> temporary_mark(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  if (name.size() < 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view middle = name.substr(1, name.size() - 1 - kSuffix.size());
  const auto dot = middle.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return middle.substr(dot + 1);
}

fs::path own_temporary(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const fs::path name = checked_name(target);
  // Beside the target, joined as text: the target's folder part as written,
  // so only the result is read as a path.
  const std::string& text = target.native();
  const auto slash = text.rfind('/');
  std::string temporary = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
  fmt::format_to(std::back_inserter(temporary), ".{}.{}.part", text::path_text(name),
                 numbered_mark(counter.fetch_add(1)));
  return fs::path(std::move(temporary));
}

// How many names of its own a writer tries when each is taken already.
constexpr int kTemporaryNames = 16;
// Written bytes handed to the disk's writeback at a time.
constexpr std::uint64_t kWritebackStep = 8u << 20;

}  // namespace

struct TemporarySweep::State {
  std::mutex mu;
  std::optional<fs::path> data_dir;  // as its key
  // The folders already swept or made by this process, by their keys.
  std::unordered_set<std::string, TextHash, std::equal_to<>> swept;
};

namespace {
std::atomic<std::uint64_t> sweep_serials{0};
}  // namespace

TemporarySweep::TemporarySweep() : serial_(++sweep_serials), state_(std::make_unique<State>()) {}

TemporarySweep::~TemporarySweep() = default;

void TemporarySweep::set_locked_data_folder(std::optional<fs::path> data_dir) {
  // In its plain spelling, as the places are matched against: "data/" or
  // "data/." would match no folder and nothing would ever be swept.
  std::optional<fs::path> key = data_dir ? std::optional<fs::path>(plain_data_dir(*data_dir)) : std::nullopt;
  std::lock_guard lock(state_->mu);
  state_->data_dir = std::move(key);
}

void TemporarySweep::note_new_folder(const fs::path& folder) {
  std::optional<fs::path> ignored;
  first(path_key(folder), ignored);
}

bool TemporarySweep::first(std::string_view key, std::optional<fs::path>& data_dir) {
  std::lock_guard lock(state_->mu);
  // A look-up first: thousands of files go into folders already known, and
  // an insert would build the key's string for each.
  if (state_->swept.find(key) != state_->swept.end()) return false;
  state_->swept.emplace(key);
  data_dir = state_->data_dir;
  return true;
}

void TemporarySweep::before_write(const fs::path& target) noexcept {
  // Files of one folder tend to come one after another on a thread: the
  // thread's last folder is known swept without taking the lock.
  struct Last {
    std::uint64_t sweep = 0;
    std::string folder;
  };
  thread_local Last last;
  try {
    std::string scratch;
    const std::string_view key = folder_key_of(target, scratch);
    if (last.sweep == serial_ && key == last.folder) return;
    std::optional<fs::path> data_dir;
    if (first(key, data_dir) && data_dir) {
      if (const auto place = open_temporary_place(*data_dir, fs::path(key)))
        remove_ended_temporaries(place->folder, place->marks);
    }
    last.sweep = serial_;
    last.folder.assign(key);
  } catch (...) {
    // Out of memory for a key: the write goes on unswept.
  }
}

TemporarySweep& temporary_sweep() {
  static TemporarySweep sweep;
  return sweep;
}

struct AtomicFile::Turn {
  explicit Turn(std::string key) : guard(temporary_locks(), std::move(key)) {}
  TemporaryLocks::Guard guard;
};

AtomicFile::AtomicFile(fs::path target, fs::path temporary, WriteOptions opts, std::unique_ptr<Turn> turn,
                       std::shared_ptr<const platform::Folder> folder, const BeforeMake* before_make)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      opts_(opts),
      turn_(std::move(turn)),
      folder_(std::move(folder)) {
  temporary_sweep().before_write(target_);
  const unsigned mode = opts_.owner_only ? 0600 : 0644;
  // The temporary is always a file made here and now: a name that is taken
  // (a file planted under it, a link, a path the system reads shorter than
  // its text) is never opened, and the next name of this run is tried
  // instead.
  for (int tried = 1;; ++tried) {
    if (before_make != nullptr && *before_make) (*before_make)(temporary_);
    try {
      file_ = folder_ ? platform::File::create_new(*folder_, temporary_.filename(), mode)
                      : platform::File::create_new(temporary_, mode);
      break;
    } catch (const Error& e) {
      if (e.sys_errno() != EEXIST || tried == kTemporaryNames) throw;
    }
    temporary_ = own_temporary(target_);
  }
  open_ = true;
}

AtomicFile AtomicFile::create(const fs::path& target, WriteOptions opts) {
  fs::path temporary = own_temporary(target);
  return AtomicFile(target, std::move(temporary), opts, nullptr);
}

AtomicFile AtomicFile::create(const fs::path& target, WriteOptions opts, const BeforeMake& before_make) {
  fs::path temporary = own_temporary(target);
  return AtomicFile(target, std::move(temporary), opts, nullptr, nullptr, &before_make);
}

AtomicFile AtomicFile::create(std::shared_ptr<const platform::Folder> folder, const fs::path& target,
                              WriteOptions opts) {
  fs::path temporary = own_temporary(target);
  return AtomicFile(target, std::move(temporary), opts, nullptr, std::move(folder));
}

fs::path AtomicFile::turn_temporary(const fs::path& target) {
  const fs::path name = checked_name(target);
  return target.parent_path() / fs::path("." + text::path_text(name) + "." + std::string(run_token()) + ".part");
}

AtomicFile AtomicFile::create_in_turn(const fs::path& target, WriteOptions opts) {
  fs::path temporary = turn_temporary(target);
  auto turn = std::make_unique<Turn>(path_key(temporary));
  return AtomicFile(target, std::move(temporary), opts, std::move(turn));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      opts_(other.opts_),
      turn_(std::move(other.turn_)),
      folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      size_(other.size_),
      handed_(other.handed_),
      open_(std::exchange(other.open_, false)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    abort();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    opts_ = other.opts_;
    turn_ = std::move(other.turn_);
    folder_ = std::move(other.folder_);
    file_ = std::move(other.file_);
    size_ = other.size_;
    handed_ = other.handed_;
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

AtomicFile::~AtomicFile() { abort(); }

void AtomicFile::write(std::string_view bytes) {
  if (!file_.is_open()) throw Error("the file is closed", ErrorKind::io);
  file_.write_all(bytes);
  size_ += bytes.size();
  // A durable file is flushed whole before its rename: a large one (an
  // export) starts to go to the disk as it is written, so that flush finds
  // little left instead of waiting for every byte at the end.
  if (opts_.durable && size_ - handed_ >= kWritebackStep) {
    file_.start_writeback(handed_, size_ - handed_);
    handed_ = size_;
  }
}

void AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (!file_.is_open()) throw Error("the file is closed", ErrorKind::io);
  if (offset > size_ || bytes.size() > size_ - offset) throw Error("write past the end of the file", ErrorKind::io);
  file_.write_all_at(offset, bytes);
}

platform::FileStamp AtomicFile::stamp() const {
  if (!file_.is_open()) throw Error("the file is closed", ErrorKind::io);
  return file_.stamp();
}

void AtomicFile::close() {
  if (!file_.is_open()) return;
  if (opts_.durable) file_.sync();
  file_.close();
}

void AtomicFile::commit() {
  if (!open_) throw Error("the file is closed", ErrorKind::io);
  close();
  try {
    if (folder_)
      platform::rename_replace(*folder_, temporary_.filename(), target_.filename());
    else
      platform::rename_replace(temporary_, target_);
  } catch (...) {
    abort();
    throw;
  }
  open_ = false;
  turn_.reset();
  // Makes the rename itself durable; the new content is in place either way.
  if (opts_.durable) platform::sync_directory(folder_of(target_));
}

void AtomicFile::abort() noexcept {
  file_ = platform::File();
  if (open_) {
    if (folder_)
      platform::remove_file(*folder_, temporary_.filename());
    else
      platform::remove_file(temporary_);
  }
  open_ = false;
  turn_.reset();
}

Whose temporary_owner(std::string_view name) noexcept {
  const auto mark = temporary_mark(name);
  return mark ? whose_mark(*mark) : Whose::not_a_mark;
}

bool is_temporary_name(std::string_view name) noexcept { return temporary_owner(name) != Whose::not_a_mark; }

void remove_ended_temporaries(const platform::Folder& folder, TakenMarks marks) noexcept {
  try {
    for (const auto& entry : platform::list_directory(folder)) {
      // Only plain files: a link or folder of that name was not made here.
      if (entry.kind != platform::NodeKind::file) continue;
      const Whose whose = temporary_owner(entry.name.native());
      const bool taken = whose == Whose::another_run ||
                         (whose == Whose::dead_process && marks == TakenMarks::tokens_and_process_ids);
      if (taken) platform::remove_file(folder, entry.name);
    }
  } catch (...) {
    // A folder that cannot be listed has nothing to sweep.
  }
}

}  // namespace tw::files
