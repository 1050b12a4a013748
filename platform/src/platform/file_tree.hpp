#pragma once
// Walking and copying folder trees without following links: what a path is
// (asked of the path itself), folder listings with each entry's kind, and a
// file copy that refuses anything but a regular file. Failures throw
// `tw::Error` of kind io with the system message only; callers put their own
// context in front.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace tw::platform {

class Folder;

enum class NodeKind { none, file, directory, link, other };

struct NodeInfo {
  NodeKind kind = NodeKind::none;
  std::uint64_t size = 0;  // in bytes; of the link itself for a link
  std::uint64_t mtime_ms = 0;  // last change of the content, Unix milliseconds; 0 before 1970
};

// What is at `p` itself; a link is reported as a link, never followed. Any
// failure (missing, no permission) reads as none.
NodeInfo node_info(const std::filesystem::path& p) noexcept;

// What `name` inside `folder` is, as above (the name itself, never followed).
NodeKind node_kind(const Folder& folder, const std::filesystem::path& name) noexcept;

// Removes the folder `p` with everything inside (or the file or link `p`);
// nothing there is already done. Nothing is followed: a link at any level,
// `p` itself included, is removed as a link, and a folder swapped for a link
// while the walk runs is not entered (each step is taken from the open
// folder above it). What cannot be removed stays and the walk goes on with
// the rest; false then, with the system's error for the first thing that
// could not be looked at, opened or removed in `failure`.
bool remove_tree(const std::filesystem::path& p, std::error_code& failure) noexcept;
bool remove_tree(const std::filesystem::path& p) noexcept;

struct DirEntry {
  std::filesystem::path name;
  NodeKind kind = NodeKind::none;
};

// The entries of folder `dir` in the system's order, without "." and "..".
// An entry whose kind cannot be learnt is left out.
std::vector<DirEntry> list_directory(const std::filesystem::path& dir);
// The same for the folder held by `folder`.
std::vector<DirEntry> list_directory(const Folder& folder);

// As `list_directory` (a folder that cannot be opened throws), but a read of
// the listing that fails is passed over and reading goes on, so an entry
// that cannot be read does not hide the ones after it. After
// `kFailedReadsInARow` failures with no entry between them the rest of the
// folder counts as unreadable and the entries read so far are the result.
std::vector<DirEntry> list_readable_entries(const std::filesystem::path& dir);
inline constexpr int kFailedReadsInARow = 8;

namespace detail {
// One read of a listing: an entry, a failure (`error` set) or the end.
struct DirRead {
  int error = 0;
  bool end = false;
  DirEntry entry;
};
// The loop of the two listings over any source of reads; `pass_over` picks
// `list_readable_entries`' rule, else the first failure throws.
std::vector<DirEntry> collect_entries(const std::function<DirRead()>& next, bool pass_over);
}  // namespace detail

// Creates the one folder `p` (its parent must exist) unless a real folder is
// already there; a file or a link of that name fails with "Not a directory",
// so nothing is ever written through a link in its place.
void ensure_directory(const std::filesystem::path& p);

// Copies the regular file `from` onto `to`: its bytes, its permission bits
// (for a new file) and its modification time. Neither path may be a link,
// a FIFO or a device is refused before it can block, and copying a file onto
// itself is refused before anything is truncated. A failed copy may leave
// `to` partly written.
void copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The same, but a link at `from` is followed to the file it names, which
// must still be a regular file: for a file the user picked, or one at the
// top of a folder they picked, which may be linked from elsewhere.
void copy_regular_file_following_link(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of the regular file at `p` (a link to one is followed);
// anything else is refused without blocking.
std::string read_regular_file(const std::filesystem::path& p);

// The same with a size cap, checked before anything is read: a larger file
// fails with "the file is larger than {limit}" ("16 MiB" for a whole number
// of MiB, else "{n} bytes"; its errno EFBIG), also one that grows past it
// while being read.
std::string read_regular_file(const std::filesystem::path& p, std::uint64_t max_bytes);

}  // namespace tw::platform
