#include "download/engine.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <iterator>
#include <exception>
#include <mutex>
#include <memory>
#include <system_error>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "async/await.hpp"
#include "async/spread.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "download/attempts.hpp"
#include "download/block_budget.hpp"
#include "files/atomic_file.hpp"
#include "files/atomic_write.hpp"
#include "platform/fs.hpp"

namespace tw::download {

namespace fs = std::filesystem;

namespace {

// A body's bytes wait in blocks of this size for the pool; a block full
// sends them on, and a body that fits in one (most game files) makes a
// single trip to the pool, at its end.
constexpr std::size_t kBlock = 256 * 1024;
// While this much of one body waits, its transfer is held.
constexpr std::size_t kHold = 4 * kBlock;
// The most blocks of one body waiting at once: a held transfer's, and the
// chunk that filled the last one.
constexpr std::size_t kQueued = kHold / kBlock + 2;

std::optional<digest::Algorithm> algorithm_of(Checksum::Kind kind) {
  switch (kind) {
    case Checksum::Kind::Sha1: return digest::Algorithm::sha1;
    case Checksum::Kind::Sha256: return digest::Algorithm::sha256;
    case Checksum::Kind::Sha512: return digest::Algorithm::sha512;
    case Checksum::Kind::None: break;
  }
  return std::nullopt;
}

Error as_error(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return *err;
  return Error(e.what());
}

// Downloads are checked against their size and digest before every use,
// so they skip the flushes that records need.
constexpr files::WriteOptions kDownloadWrite{.durable = false};

// The steps of save_file, on the calling thread. A target that already holds
// the bytes (a document fetched again unchanged) is left as it is.
void save_now(const fs::path& target, std::string_view bytes) {
  if (files::holds_exactly(target, bytes)) return;
  if (target.has_parent_path()) platform::create_directories(target.parent_path());
  files::AtomicFile file = files::AtomicFile::create(target, kDownloadWrite);
  file.write(bytes);
  file.commit();
}

// Runs file work on the pool; anything but our own error (the pool failing
// to run it) reads as one fixed text.
template <class F, class R = std::invoke_result_t<F>>
asio::awaitable<R> pooled(asio::thread_pool& pool, F work) {
  try {
    co_return co_await async::run_blocking(pool, std::move(work));
  } catch (const Error&) {
    throw;
  } catch (const std::exception&) {
    throw Error("background task failed");
  }
}

std::atomic<std::size_t> mapped_blocks{0};

// One block of a body's bytes. Mapped with its pages populated in one
// call: filled chunk by chunk on the network thread, a fresh block cost it a
// page fault for each page, which on a virtual machine is dearer than the
// copy itself.
class Block {
 public:
  Block() = default;
  Block(Block&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Block& operator=(Block&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() { release(); }

  static Block make() {
    void* p = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    Block block;
    block.data_ = static_cast<char*>(p);
    mapped_blocks.fetch_add(1, std::memory_order_relaxed);
    return block;
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t room() const noexcept { return kBlock - size_; }
  std::string_view bytes() const noexcept { return {data_, size_}; }
  // At most room() bytes.
  void append(std::string_view chunk) noexcept {
    std::memcpy(data_ + size_, chunk.data(), chunk.size());
    size_ += chunk.size();
  }
  void clear() noexcept { size_ = 0; }

 private:
  void release() noexcept {
    if (data_ != nullptr) {
      ::munmap(data_, kBlock);
      mapped_blocks.fetch_sub(1, std::memory_order_relaxed);
    }
    data_ = nullptr;
    size_ = 0;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The blocks of one batch's bodies, handed back once written and taken
// again by the next body, last given first taken, so the network thread
// fills a block the caches still hold. It keeps no more idle blocks than the
// bodies in flight could still fill, so a batch down to its last long
// transfer gives back what its peak took; the rest go with the batch.
class BlockPool {
 public:
  void attach() {
    std::lock_guard lock(mu_);
    budget_.attach();
  }
  void detach() {
    std::vector<Block> gone;
    std::lock_guard lock(mu_);
    budget_.detach();
    trim(gone);
  }

  // On the network thread.
  Block take() {
    {
      std::lock_guard lock(mu_);
      if (budget_.take_idle()) {
        Block block = std::move(free_.back());
        free_.pop_back();
        return block;
      }
    }
    Block block = Block::make();
    std::lock_guard lock(mu_);
    budget_.take_new();
    return block;
  }

  // Only blocks whose bytes were written or dropped: none is read again.
  void give(std::vector<Block>& blocks) {
    if (blocks.empty()) return;
    for (Block& block : blocks) block.clear();
    // Unmapped once the lock is let go.
    std::vector<Block> gone;
    std::lock_guard lock(mu_);
    budget_.give(blocks.size());
    for (Block& block : blocks) free_.push_back(std::move(block));
    blocks.clear();
    trim(gone);
  }

 private:
  // The most blocks one body holds at once: those waiting for the pool and
  // those it is writing.
  static constexpr std::size_t kPerBody = 2 * kQueued;

  // With mu_ held; the oldest idle blocks the budget lets go move to `gone`.
  void trim(std::vector<Block>& gone) {
    const auto excess = static_cast<std::ptrdiff_t>(budget_.trim());
    if (excess == 0) return;
    gone.assign(std::make_move_iterator(free_.begin()), std::make_move_iterator(free_.begin() + excess));
    free_.erase(free_.begin(), free_.begin() + excess);
  }

  std::mutex mu_;
  std::vector<Block> free_;
  BlockBudget budget_{kPerBody};
};

// The folder part of a target's path as written, the key of the tables
// below; empty for a target with no folder or right under the root.
std::string_view folder_key(const fs::path& target) {
  const std::string& text = target.native();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  return std::string_view(text.data(), slash);
}

struct FolderKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Which target folders a batch's skip checks found missing or present. A
// fresh install's files are all missing, most of them in folders not made
// yet: one look at each folder spares the failed open of every other file
// in it. Folders are looked at only for a missing file, so checks of
// complete files cost nothing more.
class FolderPresence {
 public:
  // On the pool. Whether `target` can only be missing: its folder is.
  bool folder_missing(const fs::path& target) const {
    // A re-check of a complete install finds no folder missing: its checks
    // never queue on the lock.
    if (!any_missing_.load(std::memory_order_acquire)) return false;
    const auto key = folder_key(target);
    if (key.empty()) return false;
    std::lock_guard lock(mu_);
    const auto it = known_.find(key);
    return it != known_.end() && !it->second;
  }

  // On the pool, for a target found missing: looks at its folder once.
  void target_missing(const fs::path& target) {
    const auto key = folder_key(target);
    if (key.empty()) return;
    {
      std::lock_guard lock(mu_);
      if (known_.contains(key)) return;
    }
    const bool there = platform::path_exists_following_links(fs::path(key));
    std::lock_guard lock(mu_);
    known_.emplace(std::string(key), there);
    if (!there) any_missing_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> any_missing_{false};
  mutable std::mutex mu_;
  std::unordered_map<std::string, bool, FolderKeyHash, std::equal_to<>> known_;
};

// A target folder the skip checks found missing. Its parent is usually
// there (one folder of the asset store among hundreds), so one mkdir does it;
// a folder made here holds no earlier run's temporaries, so the first
// temporary written into it has nothing to sweep.
void make_folder(const fs::path& folder) {
  try {
    if (platform::create_directory(folder)) files::temporary_sweep().note_new_folder(folder);
    return;
  } catch (const Error& e) {
    if (e.sys_errno() != ENOENT) throw;
  }
  platform::create_directories(folder);
}

// The folders of one batch's targets, each held open from its second file
// on, so a temporary's creation and rename resolve one name each instead of
// walking the whole path twice (three walks per file cost more than the
// transfer's own system calls). A folder with one file is opened never, as
// its first file would save nothing. They go with the batch.
class FolderStore {
 public:
  // `presence`: what the batch's skip checks saw, or none.
  explicit FolderStore(std::shared_ptr<const FolderPresence> presence = nullptr) : presence_(std::move(presence)) {}

  // On the pool. None for the folder's first file, a target with no folder,
  // a folder that does not open, or once enough are held. The folder's
  // first file makes the folder when the skip checks found it missing, once
  // for the batch, rather than each new folder costing a failed create first.
  std::shared_ptr<const platform::Folder> held(const fs::path& target) {
    const std::string_view key = folder_key(target);
    if (key.empty()) return nullptr;
    {
      std::unique_lock lock(mu_);
      auto it = folders_.find(key);
      if (it == folders_.end()) {
        folders_.emplace(std::string(key), nullptr);
        lock.unlock();
        if (presence_ != nullptr && presence_->folder_missing(target)) make_folder(fs::path(key));
        return nullptr;
      }
      if (it->second || opened_ >= kHeld) return it->second;
    }
    // Opened with no lock held: a folder slow to open (a network file
    // system) holds up its own file, never the pool's other threads.
    std::shared_ptr<const platform::Folder> opened;
    try {
      opened = std::make_shared<const platform::Folder>(platform::Folder::open(fs::path(key)));
    } catch (const Error&) {
      return nullptr;  // the path walk of each step still works, or fails in its own words
    }
    std::lock_guard lock(mu_);
    auto& slot = folders_.find(key)->second;  // entries are never erased
    // Another file of the folder may have opened it meanwhile: that one is
    // kept and this one closes; none once enough are held.
    if (!slot && opened_ < kHeld) {
      slot = std::move(opened);
      ++opened_;
    }
    return slot;
  }

 private:
  // Well below the usual limit of 1,024 descriptors a process.
  static constexpr std::size_t kHeld = 256;

  const std::shared_ptr<const FolderPresence> presence_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const platform::Folder>, FolderKeyHash, std::equal_to<>> folders_;
  std::size_t opened_ = 0;
};

Error too_long(std::uint64_t max_size) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::string limit = max_size % kMiB == 0 && max_size > 0 ? fmt::format("{} MiB", max_size / kMiB)
                                                                  : fmt::format("{} bytes", max_size);
  return Error("the download is larger than " + limit, ErrorKind::http_body);
}

// One body on its way to the disk. The network thread queues its chunks; the
// pool hashes them and writes them to the target's AtomicFile, in order, and
// the transfer is held while too much waits. The file steps' first failure
// is kept until the end, so the size and digest checks still come first, as
// for a body read whole. Whatever does not end in a commit (a failure, a
// mismatch, a cut transfer, the last reference dropped) removes the
// temporary file.
class BodyStream : public std::enable_shared_from_this<BodyStream> {
 public:
  // `stamp`: the file's length and time are taken as it replaces the target.
  BodyStream(asio::thread_pool& pool, std::shared_ptr<BlockPool> blocks, std::shared_ptr<FolderStore> folders,
             const DownloadItem& item, bool stamp = false)
      : pool_(pool),
        blocks_(std::move(blocks)),
        folders_(std::move(folders)),
        stamp_(stamp),
        target_(item.path), size_(item.size), max_size_(item.max_size), expected_(item.checksum.hex) {
    if (const auto algorithm = algorithm_of(item.checksum.kind)) hasher_.emplace(*algorithm);
    // Room for every block a held transfer can leave waiting, made here on
    // the pool: the network thread then allocates nothing per body, and no
    // pool thread frees into the network thread's heap while it works.
    queue_.reserve(kQueued);
    taken_.reserve(kQueued);
    blocks_->attach();
  }

  ~BodyStream() {
    blocks_->give(queue_);
    blocks_->give(taken_);
    blocks_->detach();
  }

  // On the network thread.
  http::Flow offer(int status, std::string_view chunk, const http::Resume& resume) {
    // A failure status ends the attempt by itself; its body is not kept.
    if (status >= 400 && status <= 599) return http::Flow::more;
    std::lock_guard lock(mu_);
    if (queued_ >= kHold) {
      resume_ = resume;
      return http::Flow::hold;
    }
    received_ += chunk.size();
    // Thrown on the network thread, this ends the transfer at once; the
    // temporary goes with the abandoned stream.
    if (max_size_ && received_ > *max_size_) throw too_long(*max_size_);
    if (size_ && received_ > *size_) {
      // The size check fails whatever follows: only the count goes on.
      blocks_->give(queue_);
      queued_ = 0;
      return http::Flow::more;
    }
    queued_ += chunk.size();
    // A chunk that does not fit fills the block and starts the next one, so
    // every block but a body's last goes to the writer full.
    while (!chunk.empty()) {
      if (queue_.empty() || queue_.back().room() == 0) queue_.push_back(blocks_->take());
      const std::size_t n = std::min(chunk.size(), queue_.back().room());
      queue_.back().append(chunk.substr(0, n));
      chunk.remove_prefix(n);
    }
    if (!draining_ && queued_ >= kBlock) {
      draining_ = true;
      asio::post(pool_, [self = shared_from_this()] { self->drain(); });
    }
    return http::Flow::more;
  }

  // On the pool, once the transfer has ended well: the rest of the body,
  // then the checks and the commit.
  Fetched finish() {
    std::lock_guard work(work_mu_);
    ended_ = true;
    std::uint64_t received = 0;
    {
      std::lock_guard lock(mu_);
      taken_.swap(queue_);
      queued_ = 0;
      received = received_;
    }
    if (size_ && received != *size_) {
      blocks_->give(taken_);
      return drop(Fetched::Check::size, received);
    }
    for (const Block& block : taken_) consume(block.bytes());
    blocks_->give(taken_);
    if (hasher_) {
      bool matches = false;
      try {
        matches = digest::hex_equals(expected_, hasher_->finish_hex());
      } catch (const Error&) {
      }
      if (!matches) return drop(Fetched::Check::digest, received);
    }
    if (file_error_) {
      file_.reset();
      std::rethrow_exception(file_error_);
    }
    if (!file_) open();  // an empty body
    std::optional<platform::FileStamp> stamp;
    // From the open temporary: a later stat would walk the whole path again.
    if (stamp_) stamp = file_->stamp();
    file_->commit();
    return {Fetched::Check::ok, received, stamp};
  }

  // On the pool, after a failed transfer.
  void abandon() noexcept {
    std::lock_guard work(work_mu_);
    ended_ = true;
    file_.reset();
  }

 private:
  void drain() {
    std::lock_guard work(work_mu_);
    for (;;) {
      http::Resume resume;
      {
        std::lock_guard lock(mu_);
        taken_.swap(queue_);
        queued_ = 0;
        resume = std::exchange(resume_, nullptr);
        if (taken_.empty() || ended_) draining_ = false;
      }
      if (resume) resume();
      if (taken_.empty() || ended_) {
        blocks_->give(taken_);
        return;
      }
      for (const Block& block : taken_) consume(block.bytes());
      blocks_->give(taken_);
    }
  }

  // With work_mu_ held. The folders are made only when the temporary finds
  // them missing: most files go into a folder that is already there.
  void open() {
    if (auto folder = folders_ ? folders_->held(target_) : nullptr) {
      try {
        file_.emplace(files::AtomicFile::create(std::move(folder), target_, kDownloadWrite));
        return;
      } catch (const Error& e) {
        // A held folder removed since: the path makes it again.
        if (e.sys_errno() != ENOENT) throw;
      }
    }
    try {
      file_.emplace(files::AtomicFile::create(target_, kDownloadWrite));
      return;
    } catch (const Error& e) {
      if (e.sys_errno() != ENOENT || !target_.has_parent_path()) throw;
    }
    platform::create_directories(target_.parent_path());
    file_.emplace(files::AtomicFile::create(target_, kDownloadWrite));
  }

  void consume(std::string_view block) {
    if (hasher_ && !hash_failed_) {
      try {
        hasher_->update(block);
      } catch (const Error&) {
        hash_failed_ = true;  // reads as a mismatch
      }
    }
    if (file_error_) return;
    try {
      if (!file_) open();
      try {
        file_->write(block);
      } catch (Error& e) {
        // A full disk says only "No space left on device".
        e.add_context("write " + text::path_text(target_));
        throw;
      }
    } catch (...) {
      file_error_ = std::current_exception();
      file_.reset();
    }
  }

  Fetched drop(Fetched::Check check, std::uint64_t received) {
    file_.reset();
    return {check, received};
  }

  asio::thread_pool& pool_;
  const std::shared_ptr<BlockPool> blocks_;
  const std::shared_ptr<FolderStore> folders_;  // none: every step by path
  const bool stamp_;
  const fs::path target_;
  const std::optional<std::uint64_t> size_;
  const std::optional<std::uint64_t> max_size_;
  const std::string expected_;

  std::mutex mu_;  // what the network thread shares
  std::vector<Block> queue_;
  std::vector<Block> taken_;  // the pool's side of queue_, under work_mu_
  std::size_t queued_ = 0;
  std::uint64_t received_ = 0;
  http::Resume resume_;  // set while the transfer is held
  bool draining_ = false;

  std::mutex work_mu_;  // the file and the digest, one pool task at a time
  std::optional<digest::Hasher> hasher_;
  bool hash_failed_ = false;
  std::optional<files::AtomicFile> file_;
  std::exception_ptr file_error_;
  bool ended_ = false;
};

// What a transfer's end leaves once the pool has finished the file (or
// dropped it): a failure of the status, the transfer or a file step, or
// the checks' result.
struct Ended {
  std::exception_ptr error;
  Fetched fetched;
};

// On the pool, at a transfer's end.
Ended conclude(BodyStream& stream, std::exception_ptr error, const http::Response& response) {
  Ended ended;
  if (!error && response.status >= 400 && response.status <= 599) {
    try {
      http::error_for_status(response);
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (error) {
    // The temporary goes before the error does.
    stream.abandon();
    ended.error = error;
    return ended;
  }
  try {
    ended.fetched = stream.finish();
  } catch (const Error&) {
    ended.error = std::current_exception();
  } catch (const std::exception&) {
    ended.error = std::make_exception_ptr(Error("background task failed"));
  }
  return ended;
}

http::Request request_for(const DownloadItem& item, const std::shared_ptr<BodyStream>& stream) {
  http::Request request;
  request.url = item.url;
  request.timeout = item.timeout;
  request.https_redirects_only = item.https_redirects_only;
  request.keep_headers = false;
  request.stream_sink = [stream](int status, std::string_view chunk, const http::Resume& resume) {
    return stream->offer(status, chunk, resume);
  };
  return request;
}

// file_matches; with `stamp`, a match of a regular file also gives the
// length and time it had as it was looked at (the stat or the open file's
// fstat). Anything else that matches (no size, no digest) gets none.
bool file_matches_now(const fs::path& path, std::optional<std::uint64_t> size, const Checksum& checksum,
                      std::optional<platform::FileStamp>* stamp) {
  try {
    if (const auto algorithm = algorithm_of(checksum.kind)) {
      // One open for the kind, the length and the bytes; a file that fits
      // the buffer is read with one call.
      digest::FileSeen seen;
      const auto actual = digest::file_hex(*algorithm, path, size, stamp != nullptr ? &seen : nullptr);
      if (!actual || !digest::hex_equals(checksum.hex, *actual)) return false;
      if (stamp != nullptr) *stamp = platform::FileStamp{seen.size, seen.mtime_sec, seen.mtime_nsec};
      return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (size && !(S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == *size)) return false;
    if (stamp != nullptr && S_ISREG(st.st_mode))
      *stamp = platform::FileStamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    return true;
  } catch (...) {
    return false;
  }
}

struct Outcome {
  enum class Kind { skipped, downloaded, failed } kind = Kind::skipped;
  std::uint64_t bytes = 0;
  std::optional<Error> error;
  std::size_t item = 0;  // its place in the list
  std::optional<platform::FileStamp> stamp;
};

// The skip checks of at least this many items make one trip to the pool:
// one trip per item cost more than a missing file's stat. A big batch takes
// bigger groups, still four for each thread the work may spread over, so
// its checks of complete files still keep every pool thread busy.
constexpr std::size_t kCheckGroup = 16;
constexpr std::size_t kCheckGroupMost = 256;

std::size_t check_group_size(std::size_t count) {
  const std::size_t groups = 4 * std::max<std::size_t>(1, async::spread_threads());
  return std::clamp(count / groups, kCheckGroup, kCheckGroupMost);
}

// Where each group of skip checks ends, in list order: at most
// check_group_size items, and a group also ends once the sizes it holds
// reach its share of the batch's (four groups a thread). A re-check hashes
// every byte, and an install lists its big files first (the libraries and
// the game jar, a fifth of its bytes): in one group of many items they kept
// one thread busy long after the others had run out of work.
std::vector<std::size_t> check_group_ends(const std::vector<DownloadItem>& items) {
  const std::size_t most = check_group_size(items.size());
  auto add = [](std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; };
  std::uint64_t known = 0;
  for (const DownloadItem& item : items) known = add(known, item.size.value_or(0));
  const std::uint64_t share = known / (4 * std::max<std::uint64_t>(1, async::spread_threads())) + 1;
  std::vector<std::size_t> ends;
  std::size_t in_group = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ++in_group;
    bytes = add(bytes, items[i].size.value_or(0));
    if (in_group == most || bytes >= share || i + 1 == items.size()) {
      ends.push_back(i + 1);
      in_group = 0;
      bytes = 0;
    }
  }
  return ends;
}

struct Batch;
struct Slot;

// A transfer's end on its way from the network thread to the pool. It holds
// the batch, so the network thread keeps no reference to it once queued.
struct Finished {
  std::shared_ptr<Batch> batch;
  std::shared_ptr<Slot> slot;
  std::shared_ptr<BodyStream> stream;
  std::exception_ptr error;
  http::Response response;
};

// The state of one batch. Its skip checks and its waiting coroutine run on
// one strand; once the transfers run, `next`, `ended` and `slots` are
// shared with the pool under `mu`.
struct Batch {
  Batch(asio::strand<asio::any_io_executor> s, http::HttpClient c, asio::thread_pool& p,
        std::vector<DownloadItem> i, report::JobProgress& pr,
        std::vector<std::optional<platform::FileStamp>>* w, std::vector<ItemEnd>* e)
      : strand(std::move(s)), client(std::move(c)), pool(p), items(std::move(i)), progress(pr), stamps(w), ends(e),
        all_ended(strand, asio::steady_timer::time_point::max()),
        blocks(std::make_shared<BlockPool>()),
        presence(std::make_shared<FolderPresence>()),
        folders(std::make_shared<FolderStore>(presence)) {}

  asio::strand<asio::any_io_executor> strand;
  http::HttpClient client;
  asio::thread_pool& pool;
  std::vector<DownloadItem> items;
  report::JobProgress& progress;
  std::vector<std::optional<platform::FileStamp>>* stamps;  // none: not asked for
  std::vector<ItemEnd>* ends;  // none: not asked for
  std::vector<char> checked_out;  // per item: skipped or failed in its check
  std::size_t next = 0;
  std::size_t running = 0;
  std::vector<Outcome> ended;  // in the order the items ended
  asio::steady_timer all_ended;
  std::mutex mu;
  std::size_t slots = 0;  // transfer slots still taking items
  std::shared_ptr<BlockPool> blocks;
  // Filled by the skip checks, read once the transfers run.
  std::shared_ptr<FolderPresence> presence;
  // The transfers' ends waiting for the pool, and the pool tasks working
  // through them.
  std::mutex finished_mu;
  std::vector<Finished> finished;
  std::size_t finishers = 0;
  std::shared_ptr<FolderStore> folders;

  void end(Outcome outcome) {
    if (outcome.kind == Outcome::Kind::downloaded) progress.bytes += outcome.bytes;
    if (outcome.kind == Outcome::Kind::failed) progress.failed += 1;
    progress.done += 1;
    ended.push_back(std::move(outcome));
  }

  void one_ended() {
    if (--running == 0) all_ended.cancel();
  }

  asio::awaitable<void> wait_all() {
    if (running == 0) co_return;
    std::error_code ec;
    co_await all_ended.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    all_ended.expires_at(asio::steady_timer::time_point::max());
  }
};

// Checks items [from, to) on the pool; the items are not touched meanwhile.
// With stamps asked for, a file found right comes with the length and time
// its check saw, so nobody stats it again.
asio::awaitable<void> check_group(std::shared_ptr<Batch> batch, std::size_t from, std::size_t to) {
  const std::vector<DownloadItem>& items = batch->items;
  FolderPresence& folders = *batch->presence;
  const bool stamp = batch->stamps != nullptr;
  struct Found {
    std::vector<char> present;
    std::vector<std::optional<platform::FileStamp>> stamps;  // when asked for: one per item
  };
  auto check = [&items, &folders, from, to, stamp] {
    Found found;
    found.present.resize(to - from);
    if (stamp) found.stamps.resize(to - from);
    for (std::size_t i = from; i < to; ++i) {
      const DownloadItem& item = items[i];
      if (folders.folder_missing(item.path)) continue;
      if (file_matches_now(item.path, item.size, item.checksum, stamp ? &found.stamps[i - from] : nullptr)) {
        found.present[i - from] = 1;
      } else {
        folders.target_missing(item.path);
      }
    }
    return found;
  };
  try {
    Found found = co_await async::run_blocking(batch->pool, std::move(check));
    for (std::size_t i = from; i < to; ++i) {
      if (found.present[i - from] == 0) continue;
      batch->checked_out[i] = 1;
      std::optional<platform::FileStamp> seen;
      if (stamp) seen = found.stamps[i - from];
      batch->end(Outcome{Outcome::Kind::skipped, 0, std::nullopt, i, std::move(seen)});
    }
  } catch (const std::exception& e) {
    for (std::size_t i = from; i < to; ++i) {
      batch->checked_out[i] = 1;
      batch->end(Outcome{Outcome::Kind::failed, 0, as_error(e), i});
    }
  }
  batch->one_ended();
}

// The transfers run in slots, as many as the limit allows. A slot's
// transfer ends on the pool, which finishes the file and, in the same task,
// takes the slot's next item and starts its transfer: no trip through the
// batch's coroutine per file. Only a failed attempt waits its pause on the
// strand before the slot goes on.
struct Slot {
  DownloadItem item;
  std::size_t index = 0;  // the item's place in the list
  int attempt = 1;
  std::optional<Error> kept;  // the last attempt's failure
};

void start_attempt(const std::shared_ptr<Batch>& batch, const std::shared_ptr<Slot>& slot);

void take_next(const std::shared_ptr<Batch>& batch, std::shared_ptr<Slot> slot) noexcept;

asio::awaitable<void> pause_then_go_on(std::shared_ptr<Batch> batch, std::shared_ptr<Slot> slot) {
  // Also after the last attempt, so a dead address costs a fixed time.
  co_await async::sleep_for(kPauseStep * slot->attempt);
  if (slot->attempt < kAttempts) {
    ++slot->attempt;
    try {
      start_attempt(batch, slot);
      co_return;
    } catch (const std::exception& e) {
      slot->kept = as_error(e);
    }
    asio::co_spawn(batch->strand, pause_then_go_on(batch, std::move(slot)), asio::detached);
    co_return;
  }
  slot->kept->add_context(fmt::format("download failed: {}", slot->item.url));
  {
    std::lock_guard lock(batch->mu);
    batch->end(Outcome{Outcome::Kind::failed, 0, std::move(slot->kept), slot->index});
  }
  take_next(batch, std::move(slot));
}

void attempt_failed(const std::shared_ptr<Batch>& batch, std::shared_ptr<Slot> slot, Error error) noexcept {
  slot->kept = std::move(error);
  asio::co_spawn(batch->strand, pause_then_go_on(batch, std::move(slot)), asio::detached);
}

// On the pool, at the end of one attempt's transfer.
void attempt_ended(const std::shared_ptr<Batch>& batch, std::shared_ptr<Slot> slot, BodyStream& stream,
                   std::exception_ptr error, const http::Response& response) noexcept {
  std::optional<Error> failure;
  try {
    const Ended ended = conclude(stream, std::move(error), response);
    if (ended.error) std::rethrow_exception(ended.error);
    switch (ended.fetched.check) {
      case Fetched::Check::size:
        throw Error(fmt::format("size mismatch: got {} bytes, expected {}", ended.fetched.bytes, *slot->item.size));
      case Fetched::Check::digest: throw Error("hash mismatch");
      case Fetched::Check::ok: break;
    }
    std::lock_guard lock(batch->mu);
    batch->end(Outcome{Outcome::Kind::downloaded, ended.fetched.bytes, std::nullopt, slot->index, ended.fetched.stamp});
  } catch (const std::exception& e) {
    failure = as_error(e);
  }
  if (failure) {
    attempt_failed(batch, std::move(slot), std::move(*failure));
    return;
  }
  take_next(batch, std::move(slot));
}

// On the pool: the queued ends, one after another, while any wait. A pool
// thread woken per file cost a futex wake-up and a sleep each time; a task
// that finds the next end queued goes straight on to it.
void finish_queued(const std::shared_ptr<Batch>& batch) noexcept {
  std::vector<Finished> taken;
  for (;;) {
    {
      // All that waits, in one go: one lock per burst rather than one per
      // end keeps the network thread's pushes from waiting on this task.
      std::lock_guard lock(batch->finished_mu);
      if (batch->finished.empty()) {
        --batch->finishers;
        return;
      }
      taken.swap(batch->finished);
    }
    {
      // The next transfers these ends start reach the network thread a few
      // at a time.
      const http::HttpClient::StartBatch starts(batch->client);
      for (Finished& next : taken)
        attempt_ended(next.batch, std::move(next.slot), *next.stream, std::move(next.error), next.response);
    }
    taken.clear();
  }
}

// Pool tasks finishing one batch's files at once. Two keep up with the
// network thread on game files; more only queued up behind each other on the
// file system's and the heap's locks, at a futex wake-up and sleep each.
constexpr std::size_t kFinishers = 2;

// On the network thread: queues the end and wakes a pool task only when
// none is at work or the queue runs well ahead of those that are.
void queue_finished(Finished ended) noexcept {
  Batch& batch = *ended.batch;
  std::shared_ptr<Batch> woken;
  {
    std::lock_guard lock(batch.finished_mu);
    const std::size_t waiting = batch.finished.size() + 1;
    if (batch.finishers == 0 || (waiting > 8 * batch.finishers && batch.finishers < kFinishers)) {
      ++batch.finishers;
      woken = ended.batch;
    }
    batch.finished.push_back(std::move(ended));
  }
  if (!woken) return;
  // Handed over whole: once posted, the pool may finish the batch and its
  // caller end, and a reference this thread dropped after that would take
  // the batch's timer and strand down here, after their runtime.
  asio::thread_pool& pool = woken->pool;
  asio::post(pool, [woken = std::move(woken)] { finish_queued(woken); });
}

void start_attempt(const std::shared_ptr<Batch>& batch, const std::shared_ptr<Slot>& slot) {
  auto stream = std::make_shared<BodyStream>(batch->pool, batch->blocks, batch->folders, slot->item,
                                             batch->stamps != nullptr);
  http::Request request = request_for(slot->item, stream);
  // Nothing of the end is done on the network thread: it only queues it.
  auto done = [batch, slot, stream](std::exception_ptr error, http::Response response) mutable {
    queue_finished(Finished{std::move(batch), std::move(slot), std::move(stream), std::move(error), std::move(response)});
  };
  batch->client.send_then(std::move(request), std::move(done));
}

// From the strand or the pool: the slot's next unchecked item in list
// order, or the slot's end.
void take_next(const std::shared_ptr<Batch>& batch, std::shared_ptr<Slot> slot) noexcept {
  std::unique_lock lock(batch->mu);
  while (batch->next < batch->items.size() && batch->checked_out[batch->next] != 0) ++batch->next;
  if (batch->next == batch->items.size()) {
    const bool last = --batch->slots == 0;
    lock.unlock();
    if (last) asio::post(batch->strand, [batch] { batch->one_ended(); });
    return;
  }
  slot->index = batch->next;
  slot->item = std::move(batch->items[batch->next++]);
  slot->attempt = 1;
  slot->kept.reset();
  try {
    // Under the lock, so the transfers start in list order.
    start_attempt(batch, slot);
  } catch (const std::exception& e) {
    lock.unlock();
    attempt_failed(batch, std::move(slot), as_error(e));
  }
}

asio::awaitable<DownloadSummary> run_batch(std::shared_ptr<Batch> batch, unsigned limit) {
  // Every skip check first, then the transfers of what is missing, started
  // in list order.
  const std::size_t count = batch->items.size();
  batch->checked_out.assign(count, 0);
  batch->ended.reserve(count);
  const std::vector<std::size_t> ends = check_group_ends(batch->items);
  batch->running = ends.size();
  std::size_t from = 0;
  for (const std::size_t to : ends) {
    asio::co_spawn(batch->strand, check_group(batch, from, to), asio::detached);
    from = to;
  }
  co_await batch->wait_all();

  const auto missing = static_cast<std::size_t>(std::count(batch->checked_out.begin(), batch->checked_out.end(), 0));
  const std::size_t workers = std::min<std::size_t>(limit, missing);
  if (workers > 0) {
    // The slots' end counts once, from the last slot to stop.
    batch->running = 1;
    {
      std::lock_guard lock(batch->mu);
      batch->slots = workers;
    }
    {
      const http::HttpClient::StartBatch starts(batch->client);
      for (std::size_t i = 0; i < workers; ++i) take_next(batch, std::make_shared<Slot>());
    }
    co_await batch->wait_all();
  }

  if (batch->ends != nullptr) {
    for (const Outcome& o : batch->ended)
      (*batch->ends)[o.item] = o.kind == Outcome::Kind::downloaded ? ItemEnd::downloaded
                               : o.kind == Outcome::Kind::skipped  ? ItemEnd::skipped
                                                                   : ItemEnd::failed;
  }
  DownloadSummary summary;
  if (batch->stamps != nullptr) batch->stamps->assign(count, std::nullopt);
  for (Outcome& o : batch->ended) {
    switch (o.kind) {
      case Outcome::Kind::failed: throw std::move(*o.error);
      case Outcome::Kind::skipped: ++summary.skipped; break;
      case Outcome::Kind::downloaded:
        ++summary.downloaded;
        summary.bytes += o.bytes;
        break;
    }
    if (batch->stamps != nullptr) (*batch->stamps)[o.item] = std::move(o.stamp);
  }
  co_return summary;
}

}  // namespace

std::size_t body_blocks_mapped() noexcept { return mapped_blocks.load(std::memory_order_relaxed); }

bool checksum_matches(const Checksum& checksum, std::string_view bytes) {
  const auto algorithm = algorithm_of(checksum.kind);
  if (!algorithm) return true;
  try {
    return digest::hex_equals(checksum.hex, digest::hex(*algorithm, bytes));
  } catch (const Error&) {
    return false;
  }
}

bool file_matches(const fs::path& path, std::optional<std::uint64_t> size, const Checksum& checksum) {
  return file_matches_now(path, size, checksum, nullptr);
}

asio::awaitable<Fetched> fetch_file(http::HttpClient client, asio::thread_pool& pool, DownloadItem item) {
  auto stream = std::make_shared<BodyStream>(pool, std::make_shared<BlockPool>(), nullptr, item);
  http::Request request = request_for(item, stream);
  // The transfer's end goes straight to the pool, which finishes the file
  // (or drops it) before the caller resumes: one hop fewer than resuming
  // here first and then handing the file work over.
  auto initiate = [&client, &pool, stream](auto handler, http::Request req) {
    auto on_pool = [stream, handler = std::move(handler)](std::exception_ptr error,
                                                          http::Response response) mutable {
      Ended ended = conclude(*stream, std::move(error), response);
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, [handler = std::move(handler), ended = std::move(ended)]() mutable {
        std::move(handler)(std::move(ended));
      });
    };
    client.async_send(std::move(req), asio::bind_executor(pool, std::move(on_pool)));
  };
  Ended ended = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Ended)>(
      initiate, asio::use_awaitable, std::move(request));
  if (ended.error) std::rethrow_exception(ended.error);
  co_return ended.fetched;
}

asio::awaitable<void> save_file(asio::thread_pool& pool, fs::path target, std::string_view bytes) {
  co_await pooled(pool, [&target, bytes] { save_now(target, bytes); });
}

asio::awaitable<DownloadSummary> download_files(http::HttpClient client, asio::thread_pool& pool,
                                                std::vector<DownloadItem> items,
                                                report::JobProgress& progress, unsigned limit,
                                                std::vector<std::optional<platform::FileStamp>>* stamps,
                                                std::vector<ItemEnd>* ends) {
  if (stamps != nullptr) stamps->clear();
  if (ends != nullptr) ends->assign(items.size(), ItemEnd::failed);
  progress.total += items.size();
  if (items.empty()) co_return DownloadSummary{};
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto batch = std::make_shared<Batch>(strand, std::move(client), pool, std::move(items), progress, stamps, ends);
  co_return co_await asio::co_spawn(strand, run_batch(batch, limit == 0 ? 1 : limit),
                                    asio::use_awaitable);
}

asio::awaitable<DownloadSummary> download_file(http::HttpClient client, asio::thread_pool& pool,
                                               DownloadItem item) {
  report::JobProgress unseen;
  std::vector<DownloadItem> items;
  items.push_back(std::move(item));
  co_return co_await download_files(std::move(client), pool, std::move(items), unseen, 1);
}

namespace {

asio::awaitable<std::string> fetch_once(const http::HttpClient& client, const std::string& url) {
  const std::string context = fmt::format("GET {}", url);
  http::Request request;
  request.url = url;
  http::Response response;
  try {
    response = co_await client.send(std::move(request));
  } catch (Error& e) {
    if (!failed_in_reply(e)) e.add_context(context);
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what()).add_context(context);
  }
  if (response.status >= 400 && response.status <= 599)
    tw::context(context, [&] { http::error_for_status(response); });
  co_return text::lossy_utf8(response.body);
}

}  // namespace

asio::awaitable<std::string> fetch_bytes(http::HttpClient client, std::string url, Attempts attempts) {
  auto once = [&client, &url] { return fetch_once(client, url); };
  co_return co_await with_attempts(attempts, once);
}

}  // namespace tw::download
