#include "files/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <vector>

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
  if (state_->entries.size() >= kMaxEntries) throw Error("the archive cannot hold more than 65535 entries");
}

void ZipWriter::add(std::string_view name, std::string_view data) {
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

void ZipWriter::add_stream(std::string_view name, const Reader& read,
                           const std::function<void(std::string_view)>& seen) {
  check_new_entry(name);
  State& s = *state_;
  const auto too_large = [&] { return Error(fmt::format("{} is too large for the archive", name)); };
  if (s.offset >= kMax32) throw too_large();
  State::Central entry{std::string(name), is_ascii(name) ? std::uint16_t{0} : kUtf8Flag, 0, 0, 0,
                       static_cast<std::uint32_t>(s.offset)};
  // The header goes first with its sizes left at 0; they are filled in once
  // the data is through, so the bytes are those `add` writes.
  const std::uint64_t header_at = s.offset;
  const std::string header = entry.local_header();
  s.write(header);

  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("cannot start compressing");
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&z};
  constexpr std::size_t kPiece = 256 * 1024;
  std::string in(kPiece, '\0');
  std::string out(kPiece, '\0');
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  uLong crc = crc32(0, nullptr, 0);
  const auto pump = [&](int flush) {
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw Error("cannot compress");
      const std::size_t made = out.size() - z.avail_out;
      compressed += made;
      if (header_at + header.size() + compressed >= kMax32) throw too_large();
      if (made) s.write(std::string_view(out.data(), made));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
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
      throw too_large();
    }
    const std::string_view piece(in.data(), got);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    if (seen) seen(piece);
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(got);
    pump(Z_NO_FLUSH);
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  pump(Z_FINISH);
  entry.crc = static_cast<std::uint32_t>(crc);
  entry.compressed = static_cast<std::uint32_t>(compressed);
  entry.size = static_cast<std::uint32_t>(size);
  std::string sizes;
  put32(sizes, entry.crc);
  put32(sizes, entry.compressed);
  put32(sizes, entry.size);
  s.write_at(header_at + 14, sizes);  // after signature, version, flags, method, time and date
  s.names.insert(entry.name);
  s.entries.push_back(std::move(entry));
}

std::string ZipWriter::finish() {
  if (!state_ || state_->finished) throw Error("the archive is already finished");
  State& s = *state_;
  s.finished = true;
  if (s.broken) throw Error("the archive could not be written");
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
  zip.check_new_entry(entry);
  // Opening and reading carry the file's name; a failed write carries the
  // archive's when it has one (a full disk).
  const std::string context = "read " + text::path_text(source);
  platform::File in =
      tw::context(context, [&] { return platform::File::open_for_reading(source, platform::File::Links::follow); });
  zip.add_stream(entry, [&](char* buf, std::size_t size) {
    return tw::context(context, [&] { return in.read_some(buf, size); });
  });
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
