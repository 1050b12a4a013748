/*
 * Reads ZIP archives through libzip, from a descriptor proven to be a regular file or from bytes
 * held in memory, and streams entries out under a limit taken from their declared size.
 * `ZipReader::State` keeps libzip's handle together with a second way to the same bytes, which a
 * small scan of the central directory uses to find names holding a NUL. The remaining functions
 * serve an unpack: they split entry names into parts, find entries that collide with a file,
 * create folders, and settle the time zone that libzip's time conversion depends on.
 */
#include "files/zip_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/file_tree.hpp"

namespace tw::files {

namespace fs = std::filesystem;

RegularFile RegularFile::open(const fs::path& path, Links links) {
  // A NUL would cut the path short in the system call.
  if (path.native().find('\0') != std::string::npos) throw sys_error(EINVAL);
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer. The type is
  // checked afterwards on the descriptor, so the path cannot come to mean another file between
  // check and use.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP && links == Links::refuse) throw Error("not a regular file", ErrorKind::io);
  if (fd < 0) throw sys_error(errno);
  // Owns the descriptor from here on, so the throws below close it.
  RegularFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw sys_error(errno);
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file", ErrorKind::io);
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  file.name_ = text::path_text(path.filename());
  // Reads of a regular file never block; drop the flag for the ZIP reader.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}


namespace {

Error zip_error(zip_error_t* e) { return Error(zip_error_strerror(e), ErrorKind::parse); }

Error archive_error(zip_t* z) { return zip_error(zip_get_error(z)); }

// Reads `length` bytes at `offset` of the archive into `out`; false when
// they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::uint64_t length, std::string& out)>;

// The central directory read by hand, only to learn which stored names hold
// a NUL byte (the ZIP library turns them into spaces). Any archive this scan
// does not understand simply has no such names known.
std::vector<bool> names_with_nul(std::uint64_t size, const ReadAt& read_at) {
  if (size < 22) return {};
  // Little-endian, read from the highest byte down: the bytes 34 12 at width 2 give 0x12 shifted
  // left by 8, or 0x34, which is 0x1234.
  auto le = [](const std::string& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
  };
  // The end record takes 22 bytes and its trailing comment at most 65535, so it must begin within
  // the last 65557 bytes; a smaller file is read whole.
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 65535 + 22);
  std::string tail;
  if (!read_at(size - tail_len, tail_len, tail)) return {};
  const auto eocd = tail.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos || tail.size() - eocd < 22) return {};
  std::uint64_t entries = le(tail, eocd + 10, 2);
  std::uint64_t cd_size = le(tail, eocd + 12, 4);
  std::uint64_t cd_offset = le(tail, eocd + 16, 4);
  // All-ones fields say that the real values are in the ZIP64 record. Its 20-byte locator stands
  // right before the end record and holds the offset of that record.
  if (entries == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    if (eocd < 20 || tail.compare(eocd - 20, 4, std::string("PK\x06\x07", 4)) != 0) return {};
    std::string z64;
    if (!read_at(le(tail, eocd - 20 + 8, 8), 56, z64) || z64.compare(0, 4, std::string("PK\x06\x06", 4)) != 0)
      return {};
    entries = le(z64, 32, 8);
    cd_size = le(z64, 40, 8);
    cd_offset = le(z64, 48, 8);
  }
  // The size comes from the archive itself, so it is capped before memory is set aside for it.
  constexpr std::uint64_t kMaxDirectory = 256ull * 1024 * 1024;
  std::string cd;
  if (cd_size > kMaxDirectory || !read_at(cd_offset, cd_size, cd)) return {};
  std::vector<bool> out;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    // The subtraction cannot wrap: `at` starts at zero and the check at the end of each round
    // keeps it within the directory.
    if (cd.size() - at < 46 || cd.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) return {};
    const auto name_len = static_cast<std::size_t>(le(cd, at + 28, 2));
    const auto extra_len = static_cast<std::size_t>(le(cd, at + 30, 2));
    const auto comment_len = static_cast<std::size_t>(le(cd, at + 32, 2));
    if (cd.size() - at - 46 < name_len) return {};
    // The search may run on past the name, so a hit counts only before the name's end. With `at` 0
    // and a 5-byte name, positions 46 to 50 count and 51 does not; no hit at all gives the largest
    // value and fails the test too.
    out.push_back(cd.find('\0', at + 46) < at + 46 + name_len);
    at += 46 + name_len + extra_len + comment_len;
    if (at > cd.size()) return {};
  }
  return out;
}

}  // namespace

// Kept behind a pointer so that moving a reader leaves `bytes` at the same address, since libzip
// reads the buffer in place. The destructor's body discards the archive before the members it may
// read from are destroyed.
struct ZipReader::State {
  zip_t* archive = nullptr;
  // What the by-hand scan reads: the archive's own bytes for one held in
  // memory, else a descriptor of the file beside the ZIP library's own.
  std::string bytes;
  platform::OwnedFd fd;
  std::uint64_t file_size = 0;
  std::optional<std::vector<bool>> nul_names;  // read at the first name that needs it
  ~State() {
    if (archive) zip_discard(archive);
  }

  std::vector<bool> scan_names() const {
    if (fd.get() < 0) {
      return names_with_nul(bytes.size(), [&](std::uint64_t offset, std::uint64_t length, std::string& out) {
        // Comparing the offset first keeps the subtraction from wrapping, and no sum is formed
        // that a huge offset could overflow.
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        out.assign(bytes, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        return true;
      });
    }
    return names_with_nul(file_size, [&](std::uint64_t offset, std::uint64_t length, std::string& out) {
      if (offset > file_size || length > file_size - offset) return false;
      out.resize(static_cast<std::size_t>(length));
      std::size_t done = 0;
      while (done < out.size()) {
        // The duplicated descriptor shares its file position with libzip's, so a plain read would
        // move libzip's place in the file; pread leaves it alone. Zero bytes means the file has
        // become shorter, and the scan gives up.
        const ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    });
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}

ZipReader::ZipReader(RegularFile file) : state_(std::make_unique<State>()) {
  state_->file_size = file.size();
  const std::string name = file.name();
  const int fd = file.release();
  // The ZIP library owns `fd`; the scan reads through a copy of it, or now
  // when no descriptor is left for one.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy >= 0) {
    state_->fd.reset(copy);
  } else {
    // The descriptor is only borrowed for this scan. The result is stored even when empty, so no
    // later call tries to scan without a descriptor.
    state_->fd.reset(fd);
    state_->nul_names = state_->scan_names();
    (void)state_->fd.release();  // still the ZIP library's
  }
  int code = 0;
  state_->archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!state_->archive) {
    ::close(fd);  // zip_fdopen closes it only on success
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // The text belongs to the `zip_error_t`, so the error is built before that is released.
    Error err = zip_error(&e);
    zip_error_fini(&e);
    if (code == ZIP_ER_NOZIP) err.with_kind(ErrorKind::not_a_zip).with_file(name);
    throw err;
  }
}

ZipReader ZipReader::in_memory(std::string bytes) {
  auto state = std::make_unique<State>();
  // Moved into its final home before libzip is given the address. The 0 in the next call leaves
  // the buffer ours to free.
  state->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(state->bytes.data(), state->bytes.size(), 0, &error);
  if (source) {
    state->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // Opening takes over the source only when it succeeds.
    if (!state->archive) zip_source_free(source);
  }
  if (!state->archive) {
    Error err = zip_error(&error);
    zip_error_fini(&error);
    throw err;
  }
  zip_error_fini(&error);
  return ZipReader(std::move(state));
}

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::uint64_t ZipReader::size() const noexcept {
  const zip_int64_t n = zip_get_num_entries(state_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::string ZipReader::name(std::uint64_t index) const {
  // Raw asks for the bytes without character set conversion; `find` compares in the same form, so
  // a name returned here can be looked up again.
  const char* raw = zip_get_name(state_->archive, index, ZIP_FL_ENC_RAW);
  if (!raw) throw archive_error(state_->archive);
  return raw;
}

bool ZipReader::name_has_nul(std::uint64_t index) const noexcept {
  if (index >= size()) return false;
  const char* shown = zip_get_name(state_->archive, index, ZIP_FL_ENC_RAW);
  if (!shown || std::strchr(shown, ' ') == nullptr) return false;
  // Fills the cache from a const method, so calls on one reader from several threads need a lock
  // around them.
  if (!state_->nul_names) state_->nul_names = state_->scan_names();
  const std::vector<bool>& known = *state_->nul_names;
  // The scan and libzip must agree on the number of entries, or an index could point at another
  // entry's flag.
  return known.size() == size() && known[index];
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
  const std::string wanted(name);
  const zip_int64_t index = zip_name_locate(state_->archive, wanted.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

namespace {

// Streams entry `index` into `take`, stopping with an error once it yields
// more than `limit` bytes (the declared size may lie).
template <class Take>
void stream_entry(zip_t* archive, std::uint64_t index, std::uint64_t limit, Take&& take) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) throw archive_error(archive);
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(file, zip_fclose);
  std::array<char, 64 * 1024> buf;
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n < 0) throw zip_error(zip_file_get_error(in.get()));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Checked before the chunk is handed on, so the excess never reaches `take`. With a limit of
    // 100000 and full buffers, the first 65536 bytes pass and the second chunk, making 131072,
    // throws.
    if (total > limit) throw Error("the entry is larger than the archive says", ErrorKind::parse);
    take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  // A CRC mismatch shows at the close.
  zip_file_t* closing = in.release();
  // Taken out of the guard first, because the guard would close it a second time and drop the
  // result needed here.
  const int closed = zip_fclose(closing);
  if (closed != 0) {
    zip_error_t e;
    zip_error_init_with_code(&e, closed);
    Error err = zip_error(&e);
    zip_error_fini(&e);
    throw err;
  }
}

std::uint64_t entry_size(zip_t* archive, std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) throw archive_error(archive);
  // libzip marks which fields it filled in; without this bit `size` says nothing about the entry.
  if (!(st.valid & ZIP_STAT_SIZE)) throw Error("the archive gives no size for an entry", ErrorKind::parse);
  return st.size;
}

}  // namespace

std::uint64_t ZipReader::declared_size(std::uint64_t index) const { return entry_size(state_->archive, index); }

bool ZipReader::can_open(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(state_->archive, index, 0, &st) != 0) return false;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
  // An entry whose method is not reported counts as one that can be opened; the 0 asks about
  // decompression, not compression.
  return !(st.valid & ZIP_STAT_COMP_METHOD) || zip_compression_method_supported(st.comp_method, 0) != 0;
}

std::string ZipReader::read(std::uint64_t index, std::uint64_t max_bytes) const {
  const std::uint64_t size = entry_size(state_->archive, index);
  // Tested before the reserve, so a false declared size cannot claim more memory than `max_bytes`.
  // The stream is then held to the declared size, the smaller of the two.
  if (size > max_bytes) throw Error("the entry is too large to read", ErrorKind::parse);
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  stream_entry(state_->archive, index, size, [&](std::string_view chunk) { out.append(chunk); });
  return out;
}

void ZipReader::extract_to(std::uint64_t index, const fs::path& target) const {
  // Read before the target is created or emptied, so an entry without a size leaves the target
  // untouched.
  const std::uint64_t size = entry_size(state_->archive, index);
  platform::File out = platform::File::create_truncated(target, 0644);
  const std::string writing = "write " + text::path_text(target);
  stream_entry(state_->archive, index, size,
               [&](std::string_view chunk) { tw::context(writing, [&] { out.write_all(chunk); }); });
  // Closed explicitly so that a failure reported only at the close is thrown with the same wording
  // as a failed write.
  tw::context(writing, [&] { out.close(); });
}

void settle_local_time_zone() {
  // TZDIR would send a zone name to another folder.
  if (std::getenv("TZ") != nullptr || std::getenv("TZDIR") != nullptr) return;
  const fs::path local = "/etc/localtime";
  const fs::path zones = "/usr/share/zoneinfo";
  std::error_code ec;
  const fs::path target = fs::read_symlink(local, ec);
  if (ec) return;
  // A relative link is resolved against /etc: "../usr/share/zoneinfo/Europe/Paris" becomes
  // /usr/share/zoneinfo/Europe/Paris, which leaves the name "Europe/Paris". An absolute target
  // replaces /etc in the join.
  const std::string zone_file = (local.parent_path() / target).lexically_normal().native();
  const std::string prefix = zones.native() + "/";
  if (!zone_file.starts_with(prefix) || zone_file.size() == prefix.size()) return;
  const std::string name = zone_file.substr(prefix.size());
  // Only a name that leads the C library back to the very same file.
  struct stat by_link {}, by_name {};
  if (::stat(local.c_str(), &by_link) != 0 || ::stat((zones / name).c_str(), &by_name) != 0 ||
      !S_ISREG(by_name.st_mode) || by_link.st_dev != by_name.st_dev || by_link.st_ino != by_name.st_ino)
    return;
  ::setenv("TZ", name.c_str(), 0);
  ::tzset();
}

// Only splits and flags; "..", "." and control characters stay in the parts, and refusing them is
// up to the caller. "\\server\a//b" gives rooted and the parts server, a, b; "C:\x" gives drive
// and the parts "C:" and "x".
NameParts split_archive_name(std::string_view name) {
  NameParts out;
  // Unsigned, since the bytes of non-ASCII UTF-8 text would be negative as signed chars and count
  // as control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) out.control = true;
  }
  out.rooted = !name.empty() && (name.front() == '/' || name.front() == '\\');
  out.drive = name.size() >= 2 && name[1] == ':' &&
              ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  std::string part;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) out.parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.parts.push_back(std::move(part));
  return out;
}

void UnpackPaths::add(const std::vector<std::string>& parts, bool folder, std::size_t entry) {
  // No parts means the root itself, which cannot collide with anything.
  if (parts.empty()) return;
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  if (folder) path += '/';
  paths_.emplace(std::move(path), entry);
}

std::optional<std::size_t> UnpackPaths::below_a_file() const {
  // What lies below "a" begins with "a/", and those texts follow one
  // another in the order, from the first at or after "a/".
  std::string below;
  for (const auto& [path, entry] : paths_) {
    // Entries below a folder are expected; only a file can be in the way.
    if (path.ends_with('/')) continue;
    below.assign(path).push_back('/');
    // The direct neighbour is not enough: among "lib", "lib-x" and "lib/a", the "-" sorts before
    // "/", so "lib-x" comes in between. Searching from "lib/" lands on "lib/a" and returns its
    // entry. A folder entry for the same path, "lib/", is found as well.
    const auto next = paths_.lower_bound(std::string_view(below));
    if (next != paths_.end() && next->first.starts_with(below)) return next->second;
  }
  return std::nullopt;
}

// `count` lets a caller leave out the last part, such as a file's name; beyond the number of parts
// it has no effect, and 0 returns `root` with nothing created. Going from the top down, each part
// is checked before anything is made inside it.
fs::path make_folders_below(const fs::path& root, const std::vector<std::string>& parts, std::size_t count) {
  fs::path at = root;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    at /= parts[i];
    platform::ensure_directory(at);  // a link or a file in the way fails
  }
  return at;
}

}  // namespace tw::files
