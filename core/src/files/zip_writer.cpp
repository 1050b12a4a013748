#include "files/zip_writer.hpp"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <new>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "files/login_names.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"

namespace tw::files {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint16_t kVersion = 20;                 // 2.0: deflate
constexpr std::uint16_t kMadeBy = (3 << 8) | kVersion;  // Unix
constexpr std::uint16_t kUtf8Flag = 1 << 11;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDosTime = 0;                          // 00:00:00
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;    // 1980-01-01
constexpr std::uint32_t kFileAttributes = 0100644u << 16;      // a regular file, rw-r--r--

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::string deflated(std::string_view data) {
  z_stream z{};
  // Raw deflate (no zlib header), as ZIP stores it; the default level is 6.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("cannot start compressing");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw Error("cannot compress");
  return out;
}

constexpr std::size_t kPiece = 256 * 1024;  // read and deflated at a time
constexpr std::size_t kAheadBudget = 16u << 20;  // deflated bytes waiting behind the entry being written
constexpr std::size_t kHeadBudget = 1u << 20;    // deflated bytes of that entry waiting for the disk
constexpr std::size_t kAheadEntries = 256;

// One deflate stream with the settings of every entry (raw, as ZIP stores
// it; level 6), ended with its owner.
struct Deflater {
  z_stream z{};
  Deflater() {
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error("cannot start compressing");
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&z); }

  // Deflates `in` (nothing: the end of the data) and gives each piece of
  // output to `out`.
  template <typename Buffer, typename Out>
  void pump(std::string_view in, int flush, Buffer& buffer, Out&& out) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw Error("cannot compress");
      const std::size_t made = buffer.size() - z.avail_out;
      if (made) out(std::string_view(buffer.data(), made));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
};

Error too_large_error(std::string_view name) { return Error(fmt::format("{} is too large for the archive", name)); }

// A whole piece's buffer in a mapping of its own, given back to the system
// when it goes: a heap keeps what another thread frees, and a helper's
// pieces are let go on the writer's thread.
class PieceBuffer {
 public:
  PieceBuffer() {
    void* p = ::mmap(nullptr, kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    p_ = static_cast<char*>(p);
  }
  PieceBuffer(PieceBuffer&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  PieceBuffer& operator=(PieceBuffer&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  PieceBuffer(const PieceBuffer&) = delete;
  PieceBuffer& operator=(const PieceBuffer&) = delete;
  ~PieceBuffer() {
    if (p_ != nullptr) ::munmap(p_, kPiece);
  }
  char* data() const { return p_; }
  std::size_t size() const { return kPiece; }

 private:
  char* p_ = nullptr;
};

// One deflated piece waiting: a whole buffer, or the short last piece of an
// entry copied out of it.
struct Piece {
  std::optional<PieceBuffer> whole;
  std::string copied;
  std::size_t size = 0;
  std::string_view bytes() const { return whole ? std::string_view(whole->data(), size) : std::string_view(copied); }
  std::size_t cost() const { return whole ? kPiece : copied.size(); }
};

// One queued file entry and what its helper made of it so far.
struct AheadEntry {
  std::string name;
  fs::path source;
  std::string read_context;
  // Under `Ahead::lock`:
  bool claimed = false;  // by a helper; an entry the writer takes itself stays unclaimed
  bool done = false;
  std::deque<Piece> pieces;  // deflated, not yet written
  std::size_t held = 0;            // their bytes
  std::exception_ptr error;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// What the writer shares with its helper tasks; each task keeps it alive,
// so one that starts after the writer is gone finds it stopped.
struct Ahead {
  asio::thread_pool* pool = nullptr;
  unsigned helpers = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::shared_ptr<AheadEntry>> queue;  // in entry order, not yet written
  std::size_t held = 0;                           // what their pieces take (`cost`)
  unsigned posted = 0;                            // helper tasks posted and not ended
  bool stopped = false;
  // Buffers the writer is done with, taken again before a new one is mapped.
  std::vector<PieceBuffer> spare;

  PieceBuffer take_buffer() {  // under `lock`
    if (spare.empty()) return PieceBuffer();
    PieceBuffer out = std::move(spare.back());
    spare.pop_back();
    return out;
  }
};
constexpr std::size_t kCopiedTail = 64 * 1024;  // an entry's last piece below this is copied out

struct Stopped {};  // ends a helper's entry once the writer has stopped

// Hands one deflated piece of `entry` over, once there is room: the entry
// being written waits only for the disk, the others for the budget.
// `made` bytes at the start of `out`; a buffer handed over is replaced.
void hand_over(Ahead& a, AheadEntry& entry, PieceBuffer& out, std::size_t made) {
  const bool whole = made >= kCopiedTail;
  const std::size_t takes = whole ? kPiece : made;
  std::unique_lock hold(a.lock);
  a.changed.wait(hold, [&] {
    if (a.stopped) return true;
    if (!a.queue.empty() && a.queue.front().get() == &entry) return entry.held == 0 || entry.held + takes <= kHeadBudget;
    return a.held + takes <= kAheadBudget;
  });
  if (a.stopped) throw Stopped{};
  Piece piece;
  piece.size = made;
  if (whole) {
    piece.whole = std::move(out);
    out = a.take_buffer();
  } else {
    piece.copied.assign(out.data(), made);
  }
  entry.pieces.push_back(std::move(piece));
  entry.held += takes;
  a.held += takes;
  a.changed.notify_all();
}

// Reads and deflates `entry` on a helper, as `add_stream` would.
void deflate_entry(Ahead& a, AheadEntry& entry) {
  std::exception_ptr error;
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t size = 0;
  try {
    platform::File in = tw::context(
        entry.read_context, [&] { return platform::File::open_for_reading(entry.source, platform::File::Links::follow); });
    Deflater deflater;
    std::string piece(kPiece, '\0');
    PieceBuffer out = [&] {
      std::lock_guard hold(a.lock);
      return a.take_buffer();
    }();
    struct GiveBack {
      Ahead& a;
      PieceBuffer& out;
      ~GiveBack() {
        std::lock_guard hold(a.lock);
        if (out.data() != nullptr) a.spare.push_back(std::move(out));
      }
    } give_back{a, out};
    const auto give = [&](std::string_view made) { hand_over(a, entry, out, made.size()); };
    for (;;) {
      const std::size_t got = tw::context(entry.read_context, [&] { return in.read_some(piece.data(), piece.size()); });
      if (got == 0) break;
      size += got;
      if (size >= kMax32) throw too_large_error(entry.name);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(got));
      deflater.pump(std::string_view(piece.data(), got), Z_NO_FLUSH, out, give);
    }
    deflater.pump({}, Z_FINISH, out, give);
  } catch (const Stopped&) {
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard hold(a.lock);
  entry.error = error;
  entry.crc = static_cast<std::uint32_t>(crc);
  entry.size = size;
  entry.done = true;
  a.changed.notify_all();
}

// A helper task: takes the first entry no one took but the first, deflates it, and posts
// itself again while there is more, so other work on the pool gets its turn
// between entries.
void help(const std::shared_ptr<Ahead>& a) {
  std::shared_ptr<AheadEntry> entry;
  {
    std::lock_guard hold(a->lock);
    // The first entry is the writer's: it deflates that one itself, straight
    // into the archive, while the helpers take the ones after it, so with a
    // single helper both threads deflate.
    if (!a->stopped) {
      for (std::size_t i = 1; i < a->queue.size(); ++i) {
        const auto& e = a->queue[i];
        if (!e->claimed && !e->done) {
          e->claimed = true;
          entry = e;
          break;
        }
      }
    }
    if (!entry) {
      --a->posted;
      a->changed.notify_all();
      return;
    }
  }
  deflate_entry(*a, *entry);
  asio::post(*a->pool, [a] { help(a); });
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

struct ZipWriter::State {
  struct Central {
    std::string name;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;

    // From "version needed" through the name's length: the same in the
    // local header and in the central directory.
    void put_common(std::string& out) const {
      put16(out, kVersion);
      put16(out, flags);
      put16(out, kDeflate);
      put16(out, kDosTime);
      put16(out, kDosDate);
      put32(out, crc);
      put32(out, compressed);
      put32(out, size);
      put16(out, static_cast<std::uint16_t>(name.size()));
    }

    // The entry's local header, as it goes before the data.
    std::string local_header() const {
      std::string header;
      put32(header, 0x04034b50);
      put_common(header);
      put16(header, 0);  // no extra field
      header.append(name);
      return header;
    }
  };

  std::optional<platform::File> file;  // none: in memory or into `atomic`
  AtomicFile* atomic = nullptr;
  std::string memory;
  std::uint64_t offset = 0;
  std::vector<Central> entries;
  std::set<std::string, std::less<>> names;
  bool finished = false;
  bool broken = false;
  std::shared_ptr<Ahead> ahead;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { stop_ahead(); }

  // Stops the helpers and waits for the entries they are deflating (each
  // ends at its next piece); a task not started yet will find nothing.
  void stop_ahead() noexcept {
    if (!ahead) return;
    std::unique_lock hold(ahead->lock);
    ahead->stopped = true;
    ahead->changed.notify_all();
    ahead->changed.wait(hold, [&] {
      return std::all_of(ahead->queue.begin(), ahead->queue.end(),
                         [](const auto& e) { return !e->claimed || e->done; });
    });
    ahead->queue.clear();
    ahead->held = 0;
  }

  void stream_entry(std::string_view name, const Reader& read, const std::function<void(std::string_view)>& seen);
  void stream_file(std::string_view name, const fs::path& source, const std::string& context);
  void write_front();
  void write_ready();
  void drain();
  void fill_sizes(std::uint64_t header_at, const Central& entry);

  void write(std::string_view bytes) {
    put(std::nullopt, bytes);
    offset += bytes.size();
  }

  // Fills in bytes already written (a local header's sizes).
  void write_at(std::uint64_t at, std::string_view bytes) { put(at, bytes); }

  // The one place bytes reach the archive's home, at its end or over bytes
  // already there; a failure leaves the archive unusable.
  void put(std::optional<std::uint64_t> at, std::string_view bytes) {
    try {
      if (file) {
        at ? file->write_all_at(*at, bytes) : file->write_all(bytes);
      } else if (atomic) {
        at ? atomic->write_at(*at, bytes) : atomic->write(bytes);
      } else if (at) {
        memory.replace(*at, bytes.size(), bytes);
      } else {
        memory.append(bytes);
      }
    } catch (Error& e) {
      failed(e);
      throw;
    } catch (...) {
      broken = true;
      throw;
    }
  }

  // A full disk says only "No space left on device": the archive the user
  // chose is named in front.
  void failed(Error& e) {
    broken = true;
    if (atomic) e.add_context("write " + text::path_text(atomic->target()));
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

ZipWriter::~ZipWriter() {
  if (!state_ || state_->finished) return;
  // Entries still queued are given up: only what was written is finished.
  state_->stop_ahead();
  try {
    finish();
  } catch (...) {
    // A destructor has no one to report to.
  }
}

ZipWriter ZipWriter::to_file(const fs::path& path) {
  auto state = std::make_unique<State>();
  state->file = platform::File::create_truncated(path, 0644);
  return ZipWriter(std::move(state));
}

ZipWriter ZipWriter::in_memory() { return ZipWriter(std::make_unique<State>()); }

ZipWriter ZipWriter::into(AtomicFile& out) {
  auto state = std::make_unique<State>();
  state->atomic = &out;
  return ZipWriter(std::move(state));
}

std::size_t ZipWriter::entry_count() const noexcept { return state_ ? state_->entries.size() : 0; }

void ZipWriter::check_new_entry(std::string_view name) const {
  if (!state_ || state_->finished) throw Error("the archive is already finished");
  if (state_->broken) throw Error("the archive could not be written");
  if (name.empty()) throw Error("an archive entry needs a name");
  if (name.size() > std::numeric_limits<std::uint16_t>::max())
    throw Error(fmt::format("the entry name {}… is too long", text::cut_chars(text::lossy_utf8(name), 64)));
  if (state_->names.contains(name)) throw Error(fmt::format("{} is already in the archive", name));
  if (state_->names.size() >= kMaxEntries) throw Error("the archive cannot hold more than 65535 entries");
}

void ZipWriter::add(std::string_view name, std::string_view data) {
  if (state_) state_->drain();
  check_new_entry(name);
  State& s = *state_;
  const auto too_large = [&] { return Error(fmt::format("{} is too large for the archive", name)); };
  if (data.size() >= kMax32 || s.offset >= kMax32) throw too_large();
  const std::string body = deflated(data);
  if (body.size() >= kMax32) throw too_large();
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                                       static_cast<uInt>(data.size())));
  State::Central entry{std::string(name), is_ascii(name) ? std::uint16_t{0} : kUtf8Flag, crc,
                       static_cast<std::uint32_t>(body.size()), static_cast<std::uint32_t>(data.size()),
                       static_cast<std::uint32_t>(s.offset)};
  // The central directory that follows must still start below 4 GiB.
  if (s.offset + 30 + name.size() + body.size() >= kMax32) throw too_large();

  s.write(entry.local_header());
  s.write(body);
  s.names.insert(entry.name);
  s.entries.push_back(std::move(entry));
}

// One entry of what `read` gives, its name already checked; the header goes
// first with its sizes left at 0 and they are filled in once the data is
// through, so the bytes are those `add` writes.
void ZipWriter::State::stream_entry(std::string_view name, const Reader& read,
                                    const std::function<void(std::string_view)>& seen) {
  State& s = *this;
  if (s.offset >= kMax32) throw too_large_error(name);
  Central entry{std::string(name), is_ascii(name) ? std::uint16_t{0} : kUtf8Flag, 0, 0, 0,
                static_cast<std::uint32_t>(s.offset)};
  const std::uint64_t header_at = s.offset;
  const std::string header = entry.local_header();
  s.write(header);

  Deflater deflater;
  std::string in(kPiece, '\0');
  std::string out(kPiece, '\0');
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  uLong crc = crc32(0, nullptr, 0);
  const auto give = [&](std::string_view made) {
    compressed += made.size();
    if (header_at + header.size() + compressed >= kMax32) throw too_large_error(name);
    s.write(made);
  };
  for (;;) {
    std::size_t got = 0;
    try {
      got = read(in.data(), in.size());
    } catch (...) {
      s.broken = true;
      throw;
    }
    if (got == 0) break;
    size += got;
    if (size >= kMax32) {
      s.broken = true;
      throw too_large_error(name);
    }
    const std::string_view piece(in.data(), got);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    if (seen) seen(piece);
    deflater.pump(piece, Z_NO_FLUSH, out, give);
  }
  deflater.pump({}, Z_FINISH, out, give);
  entry.crc = static_cast<std::uint32_t>(crc);
  entry.compressed = static_cast<std::uint32_t>(compressed);
  entry.size = static_cast<std::uint32_t>(size);
  s.fill_sizes(header_at, entry);
  s.entries.push_back(std::move(entry));
}

// One file's entry, its name already checked, streamed on this thread.
void ZipWriter::State::stream_file(std::string_view name, const fs::path& source, const std::string& context) {
  platform::File in =
      tw::context(context, [&] { return platform::File::open_for_reading(source, platform::File::Links::follow); });
  stream_entry(name, [&](char* buf, std::size_t size) {
    return tw::context(context, [&] { return in.read_some(buf, size); });
  }, {});
}

void ZipWriter::State::fill_sizes(std::uint64_t header_at, const Central& entry) {
  std::string sizes;
  put32(sizes, entry.crc);
  put32(sizes, entry.compressed);
  put32(sizes, entry.size);
  write_at(header_at + 14, sizes);  // after signature, version, flags, method, time and date
}

// The first queued entry, written now: from its helper's pieces as they
// come, or, when no helper took it, read and deflated here.
void ZipWriter::State::write_front() {
  Ahead& a = *ahead;
  std::shared_ptr<AheadEntry> e;
  bool mine = false;
  {
    std::lock_guard hold(a.lock);
    e = a.queue.front();
    mine = !e->claimed;
    if (mine) {
      a.queue.pop_front();
      a.changed.notify_all();
    }
  }
  try {
    if (mine) {
      stream_file(e->name, e->source, e->read_context);
      return;
    }
    if (offset >= kMax32) throw too_large_error(e->name);
    Central entry{e->name, is_ascii(e->name) ? std::uint16_t{0} : kUtf8Flag, 0, 0, 0,
                  static_cast<std::uint32_t>(offset)};
    const std::uint64_t header_at = offset;
    const std::string header = entry.local_header();
    write(header);
    std::uint64_t compressed = 0;
    for (;;) {
      Piece piece;
      {
        std::unique_lock hold(a.lock);
        a.changed.wait(hold, [&] { return !e->pieces.empty() || e->done; });
        if (e->pieces.empty()) break;
        piece = std::move(e->pieces.front());
        e->pieces.pop_front();
        e->held -= piece.cost();
        a.held -= piece.cost();
        a.changed.notify_all();
      }
      compressed += piece.size;
      if (header_at + header.size() + compressed >= kMax32) throw too_large_error(e->name);
      write(piece.bytes());
      if (piece.whole) {
        std::lock_guard hold(a.lock);
        a.spare.push_back(std::move(*piece.whole));
      }
    }
    if (e->error) std::rethrow_exception(e->error);
    entry.crc = e->crc;
    entry.compressed = static_cast<std::uint32_t>(compressed);
    entry.size = static_cast<std::uint32_t>(e->size);
    fill_sizes(header_at, entry);
    entries.push_back(std::move(entry));
    std::lock_guard hold(a.lock);
    a.queue.pop_front();
    a.changed.notify_all();
  } catch (...) {
    broken = true;
    stop_ahead();
    throw;
  }
}

// Writes the queued entries a helper has finished, from the first on.
void ZipWriter::State::write_ready() {
  while (ahead && !ahead->queue.empty()) {
    {
      std::lock_guard hold(ahead->lock);
      const auto& front = ahead->queue.front();
      if (!front->claimed || !front->done) return;
    }
    write_front();
  }
}

// Writes every queued entry: a failure among them comes first.
void ZipWriter::State::drain() {
  while (ahead && !ahead->queue.empty()) write_front();
}

void ZipWriter::deflate_ahead(asio::thread_pool& pool, unsigned helpers) {
  if (!state_ || helpers == 0) return;
  auto ahead = std::make_shared<Ahead>();
  ahead->pool = &pool;
  ahead->helpers = helpers;
  state_->drain();
  state_->ahead = std::move(ahead);
}

void ZipWriter::add_file(std::string_view name, const fs::path& source, std::string read_context) {
  if (!state_ || !state_->ahead) {
    check_new_entry(name);
    state_->stream_file(name, source, read_context);
    state_->names.insert(std::string(name));
    return;
  }
  State& s = *state_;
  try {
    check_new_entry(name);
  } catch (...) {
    s.drain();
    throw;
  }
  auto e = std::make_shared<AheadEntry>();
  e->name = std::string(name);
  e->source = source;
  e->read_context = std::move(read_context);
  s.names.insert(e->name);
  Ahead& a = *s.ahead;
  {
    std::lock_guard hold(a.lock);
    a.queue.push_back(std::move(e));
    if (!a.stopped && a.posted < a.helpers) {
      ++a.posted;
      asio::post(*a.pool, [ahead = s.ahead] { help(ahead); });
    }
  }
  s.write_ready();
  while (a.queue.size() >= kAheadEntries) s.write_front();
}

void ZipWriter::add_stream(std::string_view name, const Reader& read,
                           const std::function<void(std::string_view)>& seen) {
  if (state_) state_->drain();
  check_new_entry(name);
  state_->stream_entry(name, read, seen);
  state_->names.insert(std::string(name));
}

std::string ZipWriter::finish() {
  if (!state_ || state_->finished) throw Error("the archive is already finished");
  State& s = *state_;
  s.finished = true;
  if (s.broken) throw Error("the archive could not be written");
  s.drain();
  const std::uint64_t directory_start = s.offset;
  std::string directory;
  for (const auto& e : s.entries) {
    put32(directory, 0x02014b50);
    put16(directory, kMadeBy);
    e.put_common(directory);
    put16(directory, 0);  // extra field
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, kFileAttributes);
    put32(directory, e.offset);
    directory.append(e.name);
  }
  if (directory_start + directory.size() >= kMax32) throw Error("the archive is too large (4 GiB or more)");
  const auto count = static_cast<std::uint16_t>(s.entries.size());
  const auto directory_size = static_cast<std::uint32_t>(directory.size());
  put32(directory, 0x06054b50);
  put16(directory, 0);  // this disk
  put16(directory, 0);  // the directory's disk
  put16(directory, count);
  put16(directory, count);
  put32(directory, directory_size);
  put32(directory, static_cast<std::uint32_t>(directory_start));
  put16(directory, 0);  // no comment
  s.write(directory);
  if (s.file) {
    s.file->close();
    return {};
  }
  return std::move(s.memory);
}

void zip_add_file(ZipWriter& zip, const fs::path& source, std::string_view name, std::uint64_t& files) {
  std::string entry(name);
  std::replace(entry.begin(), entry.end(), '\\', '/');
  // Opening and reading carry the file's name; a failed write carries the
  // archive's when it has one (a full disk).
  zip.add_file(entry, source, "read " + text::path_text(source));
  ++files;
}

void zip_add_dir(ZipWriter& zip, const fs::path& source, std::string_view prefix, bool skip_login_data,
                 std::uint64_t& files, std::vector<std::string>* skipped) {
  std::vector<platform::DirEntry> entries;
  try {
    entries = platform::list_readable_entries(source);
  } catch (const std::exception&) {
    return;
  }
  for (const auto& child : entries) {
    const std::string name = text::path_text(child.name);
    if (skip_login_data && files::looks_like_login_data(name)) continue;
    const std::string entry = fmt::format("{}/{}", prefix, name);
    switch (child.kind) {
      case platform::NodeKind::none:
      case platform::NodeKind::link:
        break;
      case platform::NodeKind::directory:
        zip_add_dir(zip, source / child.name, entry, skip_login_data, files, skipped);
        break;
      case platform::NodeKind::other:
        // A FIFO would block the read and a device has no end: not files.
        if (skipped) skipped->push_back(entry);
        break;
      case platform::NodeKind::file:
        zip_add_file(zip, source / child.name, entry, files);
        break;
    }
  }
}

}  // namespace tw::files
