#include "files/zip_writer.hpp"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <new>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "files/atomic_file.hpp"
#include "files/deflate_plan.hpp"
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

constexpr std::size_t kPiece = 256 * 1024;  // read and deflated at a time
constexpr std::size_t kTail = 64 * 1024;    // an entry's last piece below this waits in a buffer of this size
// zlib's memory for one raw deflate stream at level 6 with a 32 KiB window
// and memLevel 8: 256 KiB of window, chains, hash and pending output, and
// the stream's state, with room to spare for a zlib that keeps more.
constexpr std::size_t kDeflateMemory = 384 * 1024;

Error too_large_error(std::string_view name) { return Error(fmt::format("{} is too large for the archive", name)); }

// Bytes in a mapping of their own, given back to the system when they go.
// The look-ahead's pieces are made on one thread and let go on another, and
// each thread's heap keeps what it once held: with mappings an export
// leaves nothing behind in any heap.
class Mapping {
 public:
  explicit Mapping(std::size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    p_ = static_cast<char*>(p);
  }
  Mapping(Mapping&& o) noexcept : p_(std::exchange(o.p_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(size_, o.size_);
    return *this;
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (p_ != nullptr) ::munmap(p_, size_);
  }
  char* data() const { return p_; }
  std::size_t size() const { return size_; }

 private:
  char* p_ = nullptr;
  std::size_t size_ = 0;
};

// One deflate stream with the settings of every entry (raw, as ZIP stores
// it; level 6), made once and started again for each entry it deflates.
// zlib's memory comes from one mapping of the stream's own, not from the
// heap of the thread that happens to run it.
class Deflater {
 public:
  Deflater() : memory_(kDeflateMemory) {
    z_.zalloc = &Deflater::allocate;
    z_.zfree = &Deflater::release;
    z_.opaque = this;
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error("cannot start compressing");
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&z_); }

  // A new entry's data starts.
  void restart() {
    if (deflateReset(&z_) != Z_OK) throw Error("cannot start compressing");
  }

  // Deflates `in` (nothing: the end of the data) and gives each piece of
  // output to `out`, which may put another buffer in `buffer`'s place.
  template <typename Out>
  void pump(std::string_view in, int flush, Mapping& buffer, Out&& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z_.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) throw Error("cannot compress");
      const std::size_t made = buffer.size() - z_.avail_out;
      if (made) out(std::string_view(buffer.data(), made));
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }

 private:
  // zlib asks for its memory once, when the stream is made.
  static voidpf allocate(voidpf opaque, uInt items, uInt size) {
    auto& self = *static_cast<Deflater*>(opaque);
    const std::size_t want = (static_cast<std::size_t>(items) * size + 63) & ~std::size_t{63};
    if (want > self.memory_.size() - self.used_) return Z_NULL;
    void* p = self.memory_.data() + self.used_;
    self.used_ += want;
    return p;
  }
  // The mapping goes whole with the stream.
  static void release(voidpf, voidpf) {}

  Mapping memory_;
  std::size_t used_ = 0;
  z_stream z_{};
};

// One deflated piece waiting to be written.
struct Piece {
  Mapping buffer;
  std::size_t size = 0;
  std::string_view bytes() const { return {buffer.data(), size}; }
  std::size_t cost() const { return buffer.size(); }
};

// One queued file entry and what its deflater made of it so far.
struct AheadEntry {
  DeflatePlan::Entry number = 0;
  std::string name;
  fs::path source;
  std::string read_context;
  // Under `Ahead::lock`:
  std::deque<Piece> pieces;  // deflated, not yet written
  std::exception_ptr error;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// One entry's file read and deflated a step at a time, by whichever thread
// has it.
struct Deflating {
  AheadEntry& entry;
  std::optional<platform::File> in;
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t size = 0;

  // Reads one piece and deflates it, or ends the data; each deflated piece
  // goes to `give`. True once the entry's data has ended.
  template <typename Give>
  bool step(Deflater& deflater, Mapping& read_buffer, Mapping& out, Give&& give) {
    if (!in) {
      in = tw::context(entry.read_context, [&] {
        return platform::File::open_for_reading(entry.source, platform::File::Links::follow);
      });
      deflater.restart();
    }
    const std::size_t got =
        tw::context(entry.read_context, [&] { return in->read_some(read_buffer.data(), read_buffer.size()); });
    if (got == 0) {
      deflater.pump({}, Z_FINISH, out, give);
      return true;
    }
    size += got;
    if (size >= kMax32) throw too_large_error(entry.name);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(read_buffer.data()), static_cast<uInt>(got));
    deflater.pump(std::string_view(read_buffer.data(), got), Z_NO_FLUSH, out, give);
    return false;
  }
};

// What the writer shares with its helper threads, which it starts and
// joins itself.
struct Ahead {
  std::mutex lock;
  std::condition_variable changed;
  DeflatePlan plan;
  std::deque<std::shared_ptr<AheadEntry>> queue;  // the plan's entries, in order
  bool stopped = false;
  // Buffers done with, taken again before a new one is mapped; together
  // with those in use they stay within the plan's budget and a few per thread.
  std::vector<Mapping> spare_whole;
  std::vector<Mapping> spare_tails;
  std::vector<std::thread> helpers;

  AheadEntry& entry(DeflatePlan::Entry e) { return *queue.at(static_cast<std::size_t>(e - plan.front())); }

  Mapping take(std::size_t size) {  // under `lock`
    std::vector<Mapping>& spare = size == kPiece ? spare_whole : spare_tails;
    if (spare.empty()) return Mapping(size);
    Mapping out = std::move(spare.back());
    spare.pop_back();
    return out;
  }
  void give_back(Mapping buffer) {  // under `lock`
    (buffer.size() == kPiece ? spare_whole : spare_tails).push_back(std::move(buffer));
  }
};

struct Stopped {};  // ends a helper's entry once the writer has stopped

// Hands the `made` bytes at the start of `out` over as one waiting piece of
// `entry`: a whole buffer goes as it is and another takes its place, a short
// one is copied into a tail buffer. A helper waits for room first; the
// writer checked for room before its step and never waits here.
void hand_over(Ahead& a, AheadEntry& entry, Mapping& out, std::size_t made, bool wait) {
  const bool whole = made >= kTail;
  const std::size_t cost = whole ? kPiece : kTail;
  std::unique_lock hold(a.lock);
  if (wait) a.changed.wait(hold, [&] { return a.stopped || a.plan.room_for(entry.number, cost); });
  if (a.stopped) throw Stopped{};
  Piece piece{whole ? std::exchange(out, a.take(kPiece)) : a.take(kTail), made};
  if (!whole) std::memcpy(piece.buffer.data(), out.data(), made);
  entry.pieces.push_back(std::move(piece));
  a.plan.handed_over(entry.number, cost);
  a.changed.notify_all();
}

// A helper thread: takes the first entry behind the front that no one took,
// deflates it, and takes the next, until the writer stops it.
void help(Ahead& a) noexcept {
  try {
    Deflater deflater;
    Mapping read_buffer(kPiece);
    Mapping out = [&] {
      std::lock_guard hold(a.lock);
      return a.take(kPiece);
    }();
    for (;;) {
      std::shared_ptr<AheadEntry> entry;
      {
        std::unique_lock hold(a.lock);
        std::optional<DeflatePlan::Entry> claimed;
        a.changed.wait(hold, [&] { return a.stopped || (claimed = a.plan.claim_for_helper()).has_value(); });
        if (a.stopped) break;
        entry = a.queue.at(static_cast<std::size_t>(*claimed - a.plan.front()));
      }
      Deflating d{*entry, {}};
      std::exception_ptr error;
      try {
        const auto give = [&](std::string_view made) { hand_over(a, *entry, out, made.size(), true); };
        while (!d.step(deflater, read_buffer, out, give)) {
        }
      } catch (const Stopped&) {
        break;
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard hold(a.lock);
      if (a.stopped) break;
      entry->error = error;
      entry->crc = static_cast<std::uint32_t>(d.crc);
      entry->size = d.size;
      a.plan.deflated(entry->number);
      a.changed.notify_all();
    }
    std::lock_guard hold(a.lock);
    a.give_back(std::move(out));
  } catch (...) {
    // A helper that cannot start (no memory for its buffers) leaves its
    // share to the others and the writer; nothing it took is left undone.
  }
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

  // The entry whose data is being written: its header is out with its
  // sizes at 0, filled in once the data is through.
  struct Open {
    Central central;
    std::uint64_t header_at = 0;
    std::size_t header_size = 0;
    std::uint64_t compressed = 0;
  };

  std::optional<platform::File> file;  // none: in memory or into `atomic`
  AtomicFile* atomic = nullptr;
  std::string memory;
  std::uint64_t offset = 0;
  std::vector<Central> entries;
  std::set<std::string, std::less<>> names;
  bool finished = false;
  bool broken = false;
  std::optional<Open> open;
  // This thread's stream and buffers, made once for all its entries.
  std::optional<Deflater> deflater;
  std::optional<Mapping> read_buffer;
  std::optional<Mapping> out_buffer;
  std::unique_ptr<Ahead> ahead;
  std::optional<Deflating> mine;  // the queued entry this thread is deflating
  std::size_t deflated_here = 0;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { stop_ahead(); }

  Deflater& own_deflater() {
    if (!deflater) deflater.emplace();
    if (!read_buffer) read_buffer.emplace(kPiece);
    if (!out_buffer) out_buffer.emplace(kPiece);
    return *deflater;
  }

  // Stops the helpers and joins them (each ends at its next piece), giving
  // up the entries still queued.
  void stop_ahead() noexcept {
    if (!ahead) return;
    mine.reset();
    {
      std::lock_guard hold(ahead->lock);
      ahead->stopped = true;
      ahead->changed.notify_all();
    }
    for (auto& helper : ahead->helpers) helper.join();
    ahead.reset();
  }

  void begin_entry(std::string_view name);
  void entry_bytes(std::string_view bytes);
  void end_entry(std::uint32_t crc, std::uint64_t size);
  void stream_entry(std::string_view name, const Reader& read, const std::function<void(std::string_view)>& seen);
  void stream_file(std::string_view name, const fs::path& source, const std::string& context);
  bool advance(std::unique_lock<std::mutex>& hold, bool only_ready);
  void write_front();
  void write_ready();
  void drain();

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

std::size_t ZipWriter::entries_deflated_here() const noexcept { return state_ ? state_->deflated_here : 0; }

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
  // Deflated whole before anything is written, so a refusal leaves the
  // archive as it was.
  std::string body;
  Deflater& deflater = s.own_deflater();
  deflater.restart();
  deflater.pump(data, Z_FINISH, *s.out_buffer, [&](std::string_view made) {
    if (body.size() + made.size() >= kMax32) throw too_large();
    body.append(made);
  });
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

// Writes the local header of entry `name` with its sizes left at 0; they are
// filled in by `end_entry` once the data is through, so the bytes are those
// `add` writes.
void ZipWriter::State::begin_entry(std::string_view name) {
  if (offset >= kMax32) throw too_large_error(name);
  Open entry{Central{std::string(name), is_ascii(name) ? std::uint16_t{0} : kUtf8Flag, 0, 0, 0,
                     static_cast<std::uint32_t>(offset)},
             offset, 0, 0};
  const std::string header = entry.central.local_header();
  entry.header_size = header.size();
  open = std::move(entry);
  write(header);
}

void ZipWriter::State::entry_bytes(std::string_view bytes) {
  open->compressed += bytes.size();
  if (open->header_at + open->header_size + open->compressed >= kMax32) throw too_large_error(open->central.name);
  write(bytes);
}

void ZipWriter::State::end_entry(std::uint32_t crc, std::uint64_t size) {
  Central entry = std::move(open->central);
  const std::uint64_t header_at = open->header_at;
  entry.crc = crc;
  entry.compressed = static_cast<std::uint32_t>(open->compressed);
  entry.size = static_cast<std::uint32_t>(size);
  open.reset();
  std::string sizes;
  put32(sizes, entry.crc);
  put32(sizes, entry.compressed);
  put32(sizes, entry.size);
  write_at(header_at + 14, sizes);  // after signature, version, flags, method, time and date
  entries.push_back(std::move(entry));
}

// One entry of what `read` gives, its name already checked.
void ZipWriter::State::stream_entry(std::string_view name, const Reader& read,
                                    const std::function<void(std::string_view)>& seen) {
  Deflater& deflater = own_deflater();
  deflater.restart();
  try {
    begin_entry(name);
    std::uint64_t size = 0;
    uLong crc = crc32(0, nullptr, 0);
    const auto give = [&](std::string_view made) { entry_bytes(made); };
    for (;;) {
      const std::size_t got = read(read_buffer->data(), read_buffer->size());
      if (got == 0) break;
      size += got;
      if (size >= kMax32) throw too_large_error(name);
      const std::string_view piece(read_buffer->data(), got);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
      if (seen) seen(piece);
      deflater.pump(piece, Z_NO_FLUSH, *out_buffer, give);
    }
    deflater.pump({}, Z_FINISH, *out_buffer, give);
    end_entry(static_cast<std::uint32_t>(crc), size);
  } catch (...) {
    // Part of the entry is in the archive.
    broken = true;
    open.reset();
    throw;
  }
}

// One file's entry, its name already checked, streamed on this thread; a
// file that cannot be opened leaves the archive as it was.
void ZipWriter::State::stream_file(std::string_view name, const fs::path& source, const std::string& context) {
  platform::File in =
      tw::context(context, [&] { return platform::File::open_for_reading(source, platform::File::Links::follow); });
  stream_entry(name, [&](char* buf, std::size_t size) {
    return tw::context(context, [&] { return in.read_some(buf, size); });
  }, {});
}

// Does what the plan says the writer does now, under `hold`; with
// `only_ready`, only what needs no deflating and no waiting. False when it
// did nothing.
bool ZipWriter::State::advance(std::unique_lock<std::mutex>& hold, bool only_ready) {
  using Action = DeflatePlan::Action;
  Ahead& a = *ahead;
  const DeflatePlan::Next next = a.plan.next();
  if (next.action == Action::idle) return false;
  if (only_ready && next.action != Action::write && next.action != Action::finish) return false;
  AheadEntry& e = a.entry(next.entry);
  switch (next.action) {
    case Action::idle:
      return false;
    case Action::wait:
      a.changed.wait(hold);
      return true;
    case Action::write: {
      Piece piece = std::move(e.pieces.front());
      e.pieces.pop_front();
      a.plan.written(next.entry, piece.cost());
      a.changed.notify_all();
      hold.unlock();
      if (!open) begin_entry(e.name);
      entry_bytes(piece.bytes());
      hold.lock();
      a.give_back(std::move(piece.buffer));
      return true;
    }
    case Action::finish: {
      hold.unlock();
      if (e.error) std::rethrow_exception(e.error);
      if (!open) begin_entry(e.name);
      end_entry(e.crc, e.size);
      hold.lock();
      a.plan.finished();
      a.queue.pop_front();
      a.changed.notify_all();
      return true;
    }
    case Action::deflate_front: {
      // Its own entry behind the front may have become the front: what it
      // handed over is written, and the rest goes straight in.
      a.plan.take(next);
      if (!mine) {
        mine.emplace(Deflating{e, {}});
        ++deflated_here;
      }
      hold.unlock();
      Deflater& deflater = own_deflater();
      if (!open) begin_entry(e.name);
      const auto give = [&](std::string_view made) { entry_bytes(made); };
      while (!mine->step(deflater, *read_buffer, *out_buffer, give)) {
      }
      end_entry(static_cast<std::uint32_t>(mine->crc), mine->size);
      mine.reset();
      hold.lock();
      a.plan.deflated(next.entry);
      a.plan.finished();
      a.queue.pop_front();
      a.changed.notify_all();
      return true;
    }
    case Action::deflate_other: {
      a.plan.take(next);
      if (!mine) {
        mine.emplace(Deflating{e, {}});
        ++deflated_here;
      }
      hold.unlock();
      bool ended = true;
      std::exception_ptr error;
      try {
        Deflater& deflater = own_deflater();
        const auto give = [&](std::string_view made) { hand_over(a, e, *out_buffer, made.size(), false); };
        ended = mine->step(deflater, *read_buffer, *out_buffer, give);
      } catch (...) {
        // Reported when the entry's turn comes, after the ones before it.
        error = std::current_exception();
      }
      hold.lock();
      if (ended) {
        e.error = error;
        e.crc = static_cast<std::uint32_t>(mine->crc);
        e.size = mine->size;
        mine.reset();
        a.plan.deflated(next.entry);
        a.changed.notify_all();
      }
      return true;
    }
  }
  return false;
}

// Writes the first queued entry whole.
void ZipWriter::State::write_front() {
  try {
    std::unique_lock hold(ahead->lock);
    if (ahead->plan.empty()) return;
    const DeflatePlan::Entry front = ahead->plan.front();
    while (!ahead->plan.empty() && ahead->plan.front() == front) advance(hold, false);
  } catch (...) {
    broken = true;
    open.reset();
    stop_ahead();
    throw;
  }
}

// Writes what the helpers have ready, from the first entry on, without
// waiting and without deflating.
void ZipWriter::State::write_ready() {
  try {
    std::unique_lock hold(ahead->lock);
    while (advance(hold, true)) {
    }
  } catch (...) {
    broken = true;
    open.reset();
    stop_ahead();
    throw;
  }
}

// Writes every queued entry: a failure among them comes first.
void ZipWriter::State::drain() {
  while (ahead) {
    {
      std::lock_guard hold(ahead->lock);
      if (ahead->plan.empty()) return;
    }
    write_front();
  }
}

void ZipWriter::deflate_ahead(unsigned helpers) {
  if (!state_ || helpers == 0) return;
  state_->drain();
  if (state_->ahead) return;
  state_->ahead = std::make_unique<Ahead>();
  Ahead& a = *state_->ahead;
  try {
    for (unsigned i = 0; i < helpers; ++i) a.helpers.emplace_back([&a] { help(a); });
  } catch (...) {
    state_->stop_ahead();
    throw;
  }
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
  {
    Ahead& a = *s.ahead;
    std::lock_guard hold(a.lock);
    e->number = a.plan.add();
    a.queue.push_back(std::move(e));
    a.changed.notify_all();
  }
  s.write_ready();
  for (;;) {
    if (!s.ahead) return;
    {
      std::lock_guard hold(s.ahead->lock);
      if (!s.ahead->plan.full()) return;
    }
    s.write_front();
  }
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
  s.stop_ahead();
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
