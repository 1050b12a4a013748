#pragma once
// Walking and copying folder trees without following links: what a path is
// (asked of the path itself), folder listings with each entry's kind, and a
// file copy that refuses anything but a regular file. Failures throw
// `tw::Error` of kind io with the system message only; callers put their own
// context in front.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tw::platform {

enum class NodeKind { none, file, directory, link, other };

struct NodeInfo {
  NodeKind kind = NodeKind::none;
  std::uint64_t size = 0;  // in bytes; of the link itself for a link
};

// What is at `p` itself; a link is reported as a link, never followed. Any
// failure (missing, no permission) reads as none.
NodeInfo node_info(const std::filesystem::path& p) noexcept;

struct DirEntry {
  std::filesystem::path name;
  NodeKind kind = NodeKind::none;
};

// The entries of folder `dir` in the system's order, without "." and "..".
// An entry whose kind cannot be learnt is left out.
std::vector<DirEntry> list_directory(const std::filesystem::path& dir);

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

// The whole content of the regular file at `p` (a link to one is followed);
// anything else is refused without blocking.
std::string read_regular_file(const std::filesystem::path& p);

}  // namespace tw::platform
