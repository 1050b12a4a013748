/*
 * Deletes, lists, copies and reads files and folders through direct system calls, checking what
 * was opened on the descriptor rather than on the path. The listing functions open a directory
 * stream and hand it to `read_listing`, which turns raw reads into entries for `collect_entries`,
 * where the choice between throwing and passing over is made. Copying and whole-file reading both
 * start in `open_regular_for_reading` and then loop over `read_some`. The queries and
 * `remove_tree` are noexcept and answer through return values, while the rest throw. No state
 * outlives a call.
 */
#include "platform/file_tree.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"

namespace tw::platform {

namespace {

NodeKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return NodeKind::file;
  if (S_ISDIR(mode)) return NodeKind::directory;
  if (S_ISLNK(mode)) return NodeKind::link;
  return NodeKind::other;
}

NodeKind kind_of_dirent(unsigned char type) {
  switch (type) {
    case DT_REG: return NodeKind::file;
    case DT_DIR: return NodeKind::directory;
    case DT_LNK: return NodeKind::link;
    // `none` here means the listing did not say; `read_listing` takes it as the cue to ask the
    // entry itself.
    case DT_UNKNOWN: return NodeKind::none;
    default: return NodeKind::other;
  }
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  // The source is left with -1, which its destructor skips, so one descriptor is never closed
  // twice.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now and reports a failure (delayed write errors show here).
  void close() {
    // The member is cleared before the close, so whether or not this throws, the destructor cannot
    // close a number the system may already have handed out again. EINTR is no failure: Linux has
    // released the descriptor by then.
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw sys_error(errno);
  }

 private:
  int fd_;
};

int open_retrying(const std::filesystem::path& p, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw sys_error(errno);
  return fd;
}

struct stat stat_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw sys_error(errno);
  return st;
}

Error not_regular() { return Error("not a regular file", ErrorKind::io); }

// Opened without blocking: opening a FIFO for reading waits for a writer.
Fd open_regular_for_reading(const std::filesystem::path& p, int extra_flags, struct stat& st) {
  // Owned from the start, so a throw below closes it. The type is read from the open descriptor,
  // so the file checked is the one later read, even if the path is replaced in between.
  Fd fd(open_retrying(p, O_RDONLY | O_NONBLOCK | extra_flags));
  st = stat_of(fd.get());
  if (!S_ISREG(st.st_mode)) throw not_regular();
  return fd;
}

// Reads up to `size` bytes; 0 at the end of the file.
std::size_t read_some(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw sys_error(errno);
  }
}

void write_all(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sys_error(errno);
    }
    // A zero-byte write makes no progress and would keep this loop running forever, so it counts
    // as an I/O error.
    if (n == 0) throw sys_error(EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

NodeInfo node_info(const std::filesystem::path& p) noexcept {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  // 1 s and 250'000'000 ns give 1000 + 250 = 1250. Half a second before 1970 is stored as -1 s and
  // 500'000'000 ns, giving -500, which the return below turns into 0 instead of a huge unsigned
  // number.
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return {kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size), ms < 0 ? 0 : static_cast<std::uint64_t>(ms)};
}

NodeKind node_kind(const Folder& folder, const std::filesystem::path& name) noexcept {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return NodeKind::none;
  return kind_of_mode(st.st_mode);
}

bool remove_tree(const std::filesystem::path& p, std::error_code& failure) noexcept {
  failure.clear();
  bool whole = true;
  // Keeps the first failure's error; an entry gone meanwhile is not one.
  const auto failed = [&](int error) {
    if (error == ENOENT) return;
    // `whole` is still true only before the first failure, so later errors do not overwrite the
    // first.
    if (whole) failure = std::error_code(error, std::generic_category());
    whole = false;
  };
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    failed(errno);
    return whole;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(p.c_str()) != 0) failed(errno);
    return whole;
  }
  // One open folder per level, walked with an explicit stack so a deep tree
  // cannot exhaust the thread's; a level that cannot be opened is left.
  struct Level {
    DIR* dir;
    std::string name;  // in the level above
  };
  std::vector<Level> levels;
  // Opens `name` relative to `at` and pushes it as the new deepest level. Returns 0 or an errno
  // value instead of throwing, with nothing left open on failure.
  const auto open_level = [&levels](int at, const char* name) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    // On success the stream owns `fd`, and `closedir` closes both. On failure `fd` is still ours,
    // and errno is saved before the close can change it.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    try {
      levels.push_back({d, name});
    } catch (...) {
      ::closedir(d);  // no memory for the name: the level is left
      return ENOMEM;
    }
    return 0;
  };
  if (const int error = open_level(AT_FDCWD, p.c_str())) {
    failed(error);
    return whole;
  }
  // Depth first: a folder found is pushed and read to its end before its parent's stream resumes.
  // For p/a/b the levels go [p], [p, a]; b is unlinked, a is popped and removed through p's
  // descriptor, and p itself is left to the `rmdir` at the end.
  while (!levels.empty()) {
    DIR* d = levels.back().dir;
    // `readdir` returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      // A failed read ends this level just as its end does; the removal of the folder is still
      // tried.
      if (errno != 0) failed(errno);
      // Taken out before the pop destroys the level; after it, `back()` is the parent in which
      // this name is removed.
      const std::string name = std::move(levels.back().name);
      ::closedir(d);
      levels.pop_back();
      if (!levels.empty() && ::unlinkat(::dirfd(levels.back().dir), name.c_str(), AT_REMOVEDIR) != 0)
        failed(errno);
      continue;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat entry {};
    if (::fstatat(::dirfd(d), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      failed(errno);
    } else if (S_ISDIR(entry.st_mode)) {
      if (const int error = open_level(::dirfd(d), e->d_name)) failed(error);
    } else if (::unlinkat(::dirfd(d), e->d_name, 0) != 0) {
      failed(errno);
    }
  }
  // If something was left inside, this fails too, but the error already kept stays the reported
  // one.
  if (::rmdir(p.c_str()) != 0) failed(errno);
  return whole;
}

bool remove_tree(const std::filesystem::path& p) noexcept {
  std::error_code ignored;
  return remove_tree(p, ignored);
}

namespace {

// Takes ownership of `d`. A null `d` is a failed `opendir`, whose errno must still be untouched,
// so nothing may run between that call and this check.
std::vector<DirEntry> read_listing(DIR* d, bool pass_over) {
  if (d == nullptr) throw sys_error(errno);
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};

  return detail::collect_entries(
      [d]() -> detail::DirRead {
        for (;;) {
          // Cleared on each pass, since an `fstatat` that failed on the previous one leaves its
          // errno behind and would make a normal end look like an error.
          errno = 0;
          const dirent* e = ::readdir(d);
          if (e == nullptr) {
            if (errno != 0) return {errno, false, {}};
            return {0, true, {}};
          }
          const std::string_view name(e->d_name);
          if (name == "." || name == "..") continue;
          NodeKind kind = kind_of_dirent(e->d_type);
          if (kind == NodeKind::none) {
            // Some file systems leave the type out of the listing.
            struct stat st {};
            // Skipped inside the reader, so it neither throws nor counts towards the failures in a
            // row.
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            kind = kind_of_mode(st.st_mode);
          }
          // The name is copied because the next `readdir` may overwrite the buffer it points into.
          return {0, false, {std::filesystem::path(std::string(name)), kind}};
        }
      },
      pass_over);
}

}  // namespace

std::vector<DirEntry> detail::collect_entries(const std::function<DirRead()>& next, bool pass_over) {
  std::vector<DirEntry> entries;
  int failed_in_a_row = 0;
  for (;;) {
    DirRead read = next();
    if (read.end) break;
    if (read.error != 0) {
      if (!pass_over) throw sys_error(read.error);
      // Only consecutive failures count: seven, then an entry, then seven more still go on, while
      // the eighth in a row stops. This bounds a source that keeps failing without ever reaching
      // its end.
      if (++failed_in_a_row >= kFailedReadsInARow) break;
      continue;
    }
    failed_in_a_row = 0;
    entries.push_back(std::move(read.entry));
  }
  return entries;
}

std::vector<DirEntry> list_directory(const std::filesystem::path& dir) {
  return read_listing(::opendir(dir.c_str()), false);
}

std::vector<DirEntry> list_directory(const Folder& folder) {
  // A listing of its own: the held descriptor may have no read access, and
  // its position must not move for anyone else.
  int fd;
  do {
    fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw sys_error(errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    throw sys_error(err);
  }
  // The stream, and `fd` with it, now belongs to `read_listing`.
  return read_listing(d, false);
}

std::vector<DirEntry> list_readable_entries(const std::filesystem::path& dir) {
  return read_listing(::opendir(dir.c_str()), true);
}

void ensure_directory(const std::filesystem::path& p) {
  // Creating first and looking only on EEXIST leaves no gap between a test and the creation.
  if (::mkdir(p.c_str(), 0777) == 0) return;
  const int err = errno;
  if (err != EEXIST) throw sys_error(err);
  struct stat st {};
  // `lstat` and not `stat`: a link to a folder must fail here as not being one.
  if (::lstat(p.c_str(), &st) != 0) throw sys_error(errno);
  if (!S_ISDIR(st.st_mode)) throw sys_error(ENOTDIR);
}

namespace {

// `from_flags` is added to the open of the source: O_NOFOLLOW refuses a link there, 0 follows it.
// The target is always opened with O_NOFOLLOW.
void copy_file(const std::filesystem::path& from, int from_flags, const std::filesystem::path& to) {
  struct stat src {};
  Fd in = open_regular_for_reading(from, from_flags, src);

  // Not truncated on open: the target may turn out to be the source itself.
  Fd out(open_retrying(to, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, src.st_mode & 0777));
  const struct stat dst = stat_of(out.get());
  if (!S_ISREG(dst.st_mode)) throw not_regular();
  // Device and inode together identify a file, so a hard link or another spelling of the source's
  // path is caught as well.
  if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    throw Error("source and target are the same file", ErrorKind::io);
  }
  // A full disk says only "No space left on device": the file being
  // written is named in front.
  const std::string writing = "write " + text::path_text(to);
  if (::ftruncate(out.get(), 0) != 0) throw sys_error(errno, writing);

  std::array<char, 128 * 1024> buf;
  for (;;) {
    // The read stays outside the context that names the target, so a failing source is not
    // reported as a failed write.
    const std::size_t n = read_some(in.get(), buf.data(), buf.size());
    if (n == 0) break;
    tw::context(writing, [&] { write_all(out.get(), buf.data(), n); });
  }

  // Set after the last write, because each write moves the modification time. UTIME_OMIT leaves
  // the access time alone.
  const struct timespec times[2] = {{0, UTIME_OMIT}, src.st_mtim};
  if (::futimens(out.get(), times) != 0) throw sys_error(errno);
  // Closed explicitly because the destructor ignores the result of its close, and a late write
  // error would be lost.
  tw::context(writing, [&] { out.close(); });
}

}  // namespace

void copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  copy_file(from, O_NOFOLLOW, to);
}

void copy_regular_file_following_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  copy_file(from, 0, to);
}

namespace {

Error too_large(std::uint64_t max_bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // 1'572'864 is one and a half MiB, so it reads "1572864 bytes". Zero also divides evenly and is
  // excluded to give "0 bytes".
  const std::string limit = max_bytes % kMiB == 0 && max_bytes > 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                                    : std::to_string(max_bytes) + " bytes";
  return Error("the file is larger than " + limit, ErrorKind::io).with_errno(EFBIG);
}

// `size_hint` only sizes the reservation; reading goes on to the real end, so a file that has
// grown or reports size 0 is still read whole.
std::string read_open_file(int fd, std::uint64_t size_hint, std::uint64_t max_bytes) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(size_hint, max_bytes)));
  std::array<char, 64 * 1024> buf;
  for (;;) {
    const std::size_t n = read_some(fd, buf.data(), buf.size());
    if (n == 0) break;
    // `bytes` never exceeds `max_bytes`, so the subtraction cannot wrap. With a cap of 100 and 70
    // bytes held, a read of 40 is more than the 30 left and throws before anything is appended.
    if (n > max_bytes - bytes.size()) throw too_large(max_bytes);
    bytes.append(buf.data(), n);
  }
  return bytes;
}

}  // namespace

std::string read_regular_file(const std::filesystem::path& p) {
  struct stat st {};
  Fd in = open_regular_for_reading(p, 0, st);
  // The largest value stands for no cap, so the reservation is simply the file's size.
  return read_open_file(in.get(), static_cast<std::uint64_t>(st.st_size), std::numeric_limits<std::uint64_t>::max());
}

std::string read_regular_file(const std::filesystem::path& p, std::uint64_t max_bytes) {
  struct stat st {};
  Fd in = open_regular_for_reading(p, 0, st);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw too_large(max_bytes);
  return read_open_file(in.get(), static_cast<std::uint64_t>(st.st_size), max_bytes);
}

}  // namespace tw::platform
