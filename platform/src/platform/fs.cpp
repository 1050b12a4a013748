#include "platform/fs.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tw::platform {

Folder Folder::open(const std::filesystem::path& p) {
  int fd;
  do {
    fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw sys_error(errno);
  return Folder(fd);
}

namespace {

int open_folder_itself(int dir_fd, const std::filesystem::path& name) {
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw sys_error(errno);
  return fd;
}

}  // namespace

Folder Folder::open_in(const Folder& parent, const std::filesystem::path& name) {
  return Folder(open_folder_itself(parent.fd(), name));
}

Folder Folder::open_itself(const std::filesystem::path& p) {
  return Folder(open_folder_itself(AT_FDCWD, p));
}

bool Folder::try_lock() const {
  for (;;) {
    if (::flock(fd(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw sys_error(errno);
  }
}

namespace {

// A folder as the system knows it: its disk, its inode, and the mount it
// was reached through.
struct FolderNode {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t mount = 0;

  bool same_folder(const FolderNode& other) const { return dev == other.dev && ino == other.ino; }
};

bool look_at(int fd, FolderNode& out) noexcept {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &sx) != 0) return false;
  // Without the mount a bind mount could not be told: nothing is decided.
  if ((sx.stx_mask & STATX_INO) == 0 || (sx.stx_mask & STATX_MNT_ID) == 0) return false;
  out.dev = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  out.ino = sx.stx_ino;
  out.mount = sx.stx_mnt_id;
  return true;
}

int open_parent(int fd) noexcept {
  int parent;
  do {
    parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (parent < 0 && errno == EINTR);
  return parent;
}

// Deeper than any real tree: a walk that goes on longer decides nothing.
constexpr int kMaxFolderDepth = 4096;

// `start` and the folders above it, up to the top of this process's tree;
// false when the walk could not be made.
template <class Visit>
bool walk_up(int start, Visit&& visit) noexcept {
  FolderNode here;
  if (!look_at(start, here)) return false;
  OwnedFd held;
  int at = start;
  for (int depth = 0; depth < kMaxFolderDepth; ++depth) {
    OwnedFd parent(open_parent(at));
    FolderNode up;
    if (parent.get() < 0 || !look_at(parent.get(), up)) return false;
    const bool top = up.same_folder(here) && up.mount == here.mount;
    if (!visit(here, top ? nullptr : &up)) return true;
    if (top) return true;
    here = up;
    held = std::move(parent);
    at = held.get();
  }
  return false;
}

}  // namespace

Within folder_within(const Folder& folder, const Folder& root) noexcept {
  try {
    FolderNode target;
    if (!look_at(root.fd(), target)) return Within::unsure;
    std::vector<FolderNode> above_root;
    const bool walked = walk_up(root.fd(), [&](const FolderNode& here, const FolderNode*) {
      above_root.push_back(here);
      return true;
    });
    if (!walked) return Within::unsure;
    Within found = Within::outside;
    const bool ok = walk_up(folder.fd(), [&](const FolderNode& here, const FolderNode* up) {
      if (here.same_folder(target)) {
        found = Within::inside;
        return false;
      }
      // `here` is the top of a mount: what it is a bind of, its inode alone
      // does not say.
      if (up != nullptr && up->mount != here.mount && here.dev == target.dev &&
          std::none_of(above_root.begin(), above_root.end(),
                       [&](const FolderNode& a) { return a.same_folder(here); })) {
        found = Within::unsure;
        return false;
      }
      return true;
    });
    return ok ? found : Within::unsure;
  } catch (...) {
    return Within::unsure;
  }
}

File File::create_truncated(const std::filesystem::path& p, unsigned mode) {
  return create_truncated_in(AT_FDCWD, p, mode);
}

File File::create_truncated(const Folder& folder, const std::filesystem::path& name, unsigned mode) {
  return create_truncated_in(folder.fd(), name, mode);
}

File File::create_truncated_in(int dir_fd, const std::filesystem::path& p, unsigned mode) {
  int fd;
  do {
    // Without blocking: opening a FIFO for writing waits for a reader.
    fd = ::openat(dir_fd, p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  // A FIFO with no reader (or a device with none behind it) answers ENXIO.
  if (fd < 0 && errno == ENXIO) throw Error("not a regular file", ErrorKind::io);
  if (fd < 0) throw sys_error(errno);
  File file(fd);
  // An existing file keeps its permissions through O_TRUNC; a leftover from
  // an earlier run must not keep a private file readable by others.
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw sys_error(errno);
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file", ErrorKind::io);
  const mode_t bits = st.st_mode & 07777;
  if ((bits & ~static_cast<mode_t>(mode)) != 0 &&
      ::fchmod(fd, bits & static_cast<mode_t>(mode)) != 0) {
    throw sys_error(errno);
  }
  return file;
}

File File::create_new(const std::filesystem::path& p, unsigned mode) { return create_new_in(AT_FDCWD, p, mode); }

File File::create_new(const Folder& folder, const std::filesystem::path& name, unsigned mode) {
  return create_new_in(folder.fd(), name, mode);
}

File File::create_new_in(int dir_fd, const std::filesystem::path& p, unsigned mode) {
  int fd;
  do {
    // O_EXCL fails on any existing name, a link included, so nothing that
    // was there before is opened or truncated.
    fd = ::openat(dir_fd, p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw sys_error(errno);
  return File(fd);
}

File File::open_for_reading(const std::filesystem::path& p, Links links) {
  int fd;
  do {
    // Without blocking: opening a FIFO for reading waits for a writer.
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw sys_error(errno);
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw sys_error(errno);
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file", ErrorKind::io);
  return file;
}

std::size_t File::read_some(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw sys_error(errno);
  }
}

std::uint64_t File::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) throw sys_error(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

FileStamp File::stamp() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) throw sys_error(errno);
  return {static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void File::write_all(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sys_error(errno);
    }
    if (n == 0) throw sys_error(EIO);  // no progress on a non-empty write
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void File::write_all_at(std::uint64_t offset, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::pwrite(fd_.get(), p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sys_error(errno);
    }
    if (n == 0) throw sys_error(EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

void File::sync() {
  while (::fsync(fd_.get()) != 0) {
    if (errno != EINTR) throw sys_error(errno);
  }
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) noexcept {
  (void)::sync_file_range(fd_.get(), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

void File::close() {
  int fd = fd_.release();
  // On Linux the descriptor is released even when close reports EINTR, so
  // retrying could close a descriptor another thread has just opened.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw sys_error(errno);
}

void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw sys_error(errno);
}

void rename_replace(const Folder& folder, const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat(folder.fd(), from.c_str(), folder.fd(), to.c_str()) != 0) throw sys_error(errno);
}

void rename_replace(const Folder& from_folder, const std::filesystem::path& from, const Folder& to_folder,
                    const std::filesystem::path& to) {
  if (::renameat(from_folder.fd(), from.c_str(), to_folder.fd(), to.c_str()) != 0) throw sys_error(errno);
}

void link_file(const Folder& from_folder, const std::filesystem::path& from, const Folder& to_folder,
               const std::filesystem::path& to) {
  if (::linkat(from_folder.fd(), from.c_str(), to_folder.fd(), to.c_str(), 0) != 0) throw sys_error(errno);
}

void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) throw sys_error(err);
  // The file system cannot refuse an existing name by itself.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) throw sys_error(EEXIST);
  rename_replace(from, to);
}

bool remove_file(const std::filesystem::path& p) noexcept { return ::unlink(p.c_str()) == 0; }

bool remove_file(const Folder& folder, const std::filesystem::path& name) noexcept {
  return ::unlinkat(folder.fd(), name.c_str(), 0) == 0;
}

bool remove_empty_directory(const std::filesystem::path& p) noexcept { return ::rmdir(p.c_str()) == 0; }

bool sync_directory(const std::filesystem::path& dir) noexcept {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

bool create_directory(const std::filesystem::path& p) {
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return false;
  throw sys_error(errno);
}

void create_directories(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) throw sys_error(ec.value());
}

bool path_exists_following_links(const std::filesystem::path& p) noexcept {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

namespace {

// Temporaries name the process in every file they make, and getpid is a
// system call each time; a forked child forgets the parent's id.
std::atomic<long> cached_pid{0};

void forget_pid() noexcept { cached_pid.store(0, std::memory_order_relaxed); }

}  // namespace

long process_id() noexcept {
  long pid = cached_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const int watched = ::pthread_atfork(nullptr, nullptr, &forget_pid);
  (void)watched;
  pid = static_cast<long>(::getpid());
  cached_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

bool process_exists(long pid) noexcept {
  if (pid <= 0 || pid != static_cast<long>(static_cast<pid_t>(pid))) return false;
  // Signal 0 only asks; EPERM means it exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

// Read once: the limit is set at boot and rarely changed after. Unreadable,
// the largest the kernel allows on 64-bit systems stands in.
long max_process_id() noexcept {
  static const long max = [] {
    long value = 4'194'304;
    if (FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
      long read = 0;
      if (std::fscanf(f, "%ld", &read) == 1 && read > 0) value = read;
      std::fclose(f);
    }
    return value;
  }();
  return max;
}

}  // namespace

bool process_is_gone(long pid) noexcept {
  // pid_max itself is one past the highest id handed out.
  if (pid <= 0 || pid >= max_process_id()) return false;
  return !process_exists(pid);
}

}  // namespace tw::platform
