#pragma once
// File-system primitives over the system calls, for the few places that need
// more control than std::filesystem gives: descriptors opened without
// following links, writes and syncs that survive signals, renames that
// report the system error. Failures throw `tw::Error` of kind io carrying the
// system message only; callers put their own context in front.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/descriptors.hpp"

namespace tw::platform {

// A folder held open by descriptor (without read access), so files in it are
// named by their last step alone: each open or rename resolves one name
// instead of walking the whole path. A folder renamed or removed meanwhile
// is still the one held.
class Folder {
 public:
  Folder() = default;

  // Opens the folder at `p`, following links as a path walk would.
  static Folder open(const std::filesystem::path& p);
  // Opens the folder `name` inside `parent` itself: a link there is refused,
  // never followed ("Too many levels of symbolic links"), and so is anything
  // but a folder ("Not a directory"). Opened for reading, so it can be
  // listed and locked.
  static Folder open_in(const Folder& parent, const std::filesystem::path& name);
  // The same for the folder at `p`: the steps before its last are followed.
  static Folder open_itself(const std::filesystem::path& p);

  // Takes the folder's exclusive lock without waiting, when nobody holds
  // it: true then. The lock stays until the descriptor closes, which the
  // system does however the process ends, so a lock that can be taken is
  // one whose holder is gone. Only for a folder opened for reading.
  bool try_lock() const;

  bool is_open() const noexcept { return fd_.get() >= 0; }
  int fd() const noexcept { return fd_.get(); }

 private:
  explicit Folder(int fd) noexcept : fd_(fd) {}
  OwnedFd fd_;
};

// Where one held folder lies against another, decided by the folders
// themselves and not by any path's text: `folder` and each folder above it,
// as the system walks ".." up from it, are compared with `root` by device
// and inode, so a second spelling, a link or a bind mount of `root` leads
// to inside. A mount met on the way up that is of `root`'s device and is
// not one of the folders above `root` (a bind mount of some folder of that
// disk, which may be one inside `root`) makes it unsure, and so does
// anything the system cannot tell (an error, a walk too deep).
enum class Within { inside, outside, unsure };
Within folder_within(const Folder& folder, const Folder& root) noexcept;

// A file's length and modification time as the file system keeps them.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;

  bool operator==(const FileStamp&) const = default;
};

// An open file descriptor, closed when the handle goes.
class File {
 public:
  File() = default;

  // Creates `p` for writing, or truncates it when it exists. A link at `p`
  // is refused, never followed, and so is anything but a regular file (a
  // FIFO or device), without waiting on it. The file ends with no permission
  // bits beyond `mode` (the umask still applies), also when it existed with
  // wider ones.
  static File create_truncated(const std::filesystem::path& p, unsigned mode);
  // The same for `name` inside `folder`.
  static File create_truncated(const Folder& folder, const std::filesystem::path& name, unsigned mode);
  // Creates `p` for writing only when nothing has that name: an existing
  // file, link (a dangling one too) or anything else fails with EEXIST and
  // is never opened.
  static File create_new(const std::filesystem::path& p, unsigned mode);
  // The same for `name` inside `folder`.
  static File create_new(const Folder& folder, const std::filesystem::path& name, unsigned mode);

  enum class Links { follow, refuse };
  // Opens the regular file at `p` for reading. Anything but a regular file
  // (a FIFO or device) is refused with "not a regular file" without waiting
  // on it; a link at `p` is followed or refused as `links` says.
  static File open_for_reading(const std::filesystem::path& p, Links links);

  bool is_open() const noexcept { return fd_.get() >= 0; }

  // Writes every byte, resuming after short writes and interruptions.
  void write_all(std::string_view bytes);
  // The same at `offset`, leaving the file position where it was.
  void write_all_at(std::uint64_t offset, std::string_view bytes);
  // Reads up to `size` bytes, resuming after interruptions; 0 at the end.
  std::size_t read_some(char* buf, std::size_t size);
  // The length of the open file now.
  std::uint64_t size() const;
  // Its length and modification time now, without a path walk.
  FileStamp stamp() const;
  // Flushes the file's data and metadata to stable storage.
  void sync();
  // Asks the system to start writing `length` bytes from `offset` to the
  // disk without waiting for them, so a later `sync` has less left to wait
  // for. Only a hint: a file system that cannot is no error (`sync` reports
  // what fails).
  void start_writeback(std::uint64_t offset, std::uint64_t length) noexcept;
  // Closes the descriptor and reports a failure (delayed write errors show
  // here on some file systems). The handle is closed afterwards either way.
  void close();

 private:
  explicit File(int fd) noexcept : fd_(fd) {}
  static File create_truncated_in(int dir_fd, const std::filesystem::path& p, unsigned mode);
  static File create_new_in(int dir_fd, const std::filesystem::path& p, unsigned mode);
  OwnedFd fd_;
};

// Renames `from` to `to`, replacing an existing `to` in one step.
void rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The same for two names inside `folder`.
void rename_replace(const Folder& folder, const std::filesystem::path& from, const std::filesystem::path& to);
// The same for `from` inside `from_folder` and `to` inside `to_folder`.
void rename_replace(const Folder& from_folder, const std::filesystem::path& from, const Folder& to_folder,
                    const std::filesystem::path& to);
// A hard link `to` inside `to_folder` of the file `from` inside
// `from_folder` (a link at `from` is linked itself, never followed).
void link_file(const Folder& from_folder, const std::filesystem::path& from, const Folder& to_folder,
               const std::filesystem::path& to);

// Renames `from` to `to` only while nothing has the name `to`, in one step
// where the file system allows it (else a test just before the rename);
// an existing `to` (a link or folder too) fails with EEXIST.
void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file (not a folder); false when that failed for any reason.
bool remove_file(const std::filesystem::path& p) noexcept;
// The same for `name` inside `folder`.
bool remove_file(const Folder& folder, const std::filesystem::path& name) noexcept;

// Removes an empty folder, never a file or a folder with anything in it;
// false when that failed for any reason.
bool remove_empty_directory(const std::filesystem::path& p) noexcept;

// Flushes a folder's entries (a rename inside it) to stable storage; false
// when that failed for any reason.
bool sync_directory(const std::filesystem::path& dir) noexcept;

// Creates one folder, its parent must exist; false when something (of any
// kind, a dangling link too) already has that name.
bool create_directory(const std::filesystem::path& p);

// Creates a folder with every missing parent; an existing folder is fine.
void create_directories(const std::filesystem::path& p);

// True when the system reports metadata for `p`, following links. Any error
// (missing, no permission, a dangling link) counts as not existing.
bool path_exists_following_links(const std::filesystem::path& p) noexcept;

// This process's id.
long process_id() noexcept;

// True while a process with id `pid` exists (of any user); false once it is
// gone. A pid of 0 or less never names one.
bool process_exists(long pid) noexcept;

// True only for a pid that could name a process (1 up to the system's
// pid_max) and names none now: a number no process can have, 0 or one above
// pid_max, is not a process that went away.
bool process_is_gone(long pid) noexcept;

}  // namespace tw::platform
