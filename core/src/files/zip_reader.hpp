#pragma once
// Reading ZIP archives that a user or a pack hands the launcher (pack files,
// zipped instances): only a regular file is opened, so a FIFO or device
// named like a pack never blocks the reading thread, and no entry yields
// more bytes than the archive declares for it. Also the one rule for the
// parts of a name taken from an archive or a pack.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace tw::files {

// An open descriptor of a regular file, handed to `ZipReader`.
class RegularFile {
 public:
  enum class Links { follow, refuse };
  // Opens `path` for reading, a link at its end followed unless `links` is
  // `refuse`. A folder, FIFO, device or refused link is refused with "not a
  // regular file" without waiting on it, a path holding NUL as invalid; any
  // other failure throws the system's error alone.
  static RegularFile open(const std::filesystem::path& path, Links links = Links::follow);

  // The file's size when it was opened.
  std::uint64_t size() const noexcept { return size_; }
  // The last part of the path it was opened by, for the failures that name it.
  const std::string& name() const noexcept { return name_; }
  int release() noexcept { return fd_.release(); }

 private:
  explicit RegularFile(int fd) noexcept : fd_(fd) {}
  platform::OwnedFd fd_;
  std::uint64_t size_ = 0;
  std::string name_;
};

class ZipReader {
 public:
  // Reads the archive's central directory; a file that is not a ZIP throws
  // the ZIP reader's own text ("Not a zip archive"), of the kind not_a_zip
  // with the file's name.
  explicit ZipReader(RegularFile file);
  // The archive held in `bytes` (a jar read out of another), with the same
  // errors as a file.
  static ZipReader in_memory(std::string bytes);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Entries in the order of the central directory.
  std::uint64_t size() const noexcept;
  // The stored name of entry `index`, bytes as written, except that the ZIP
  // library shows a NUL as a space: `name_has_nul` tells those apart.
  std::string name(std::uint64_t index) const;
  // Whether the name as stored in the central directory holds a NUL byte.
  // Only a name shown with a space can, so the directory is read for it by
  // hand only then, once per reader.
  bool name_has_nul(std::uint64_t index) const noexcept;
  // The first entry whose stored name is exactly `name`.
  std::optional<std::uint64_t> find(std::string_view name) const;

  // The size the archive declares for entry `index`; throws when it gives none.
  std::uint64_t declared_size(std::uint64_t index) const;
  // Whether entry `index` can be opened at all: not encrypted (no password
  // is ever given) and of a compression method the ZIP library knows.
  bool can_open(std::uint64_t index) const;

  // The whole entry, at most `max_bytes` (else it fails). Throws the ZIP
  // reader's error; a CRC mismatch shows as one.
  std::string read(std::uint64_t index, std::uint64_t max_bytes) const;
  // Creates the file `target` (a link there is refused, never followed) and
  // copies the entry into it, never more bytes than its declared size. A
  // failed write (a full disk) reads "write {target}: ...".
  void extract_to(std::uint64_t index, const std::filesystem::path& target) const;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Opening an archive turns every entry's time into calendar time with
// mktime, which, while TZ is unset, makes the C library look at
// /etc/localtime again for each entry (a stat under a process-wide lock).
// Called once at start-up, before any thread starts: when TZ is unset and
// /etc/localtime is a link into the system's zone folder, TZ is set to that
// zone's name, the very file the library would read anyway, so every time
// shown stays the same. Otherwise nothing changes. Child processes inherit
// the name, which names the zone they would have found themselves.
void settle_local_time_zone();

// The parts of a name from an archive or a pack, split at "/" and "\" (on
// Linux "\" is an ordinary byte, so targets are built from these parts and
// never from the name as written). Empty parts are dropped.
struct NameParts {
  std::vector<std::string> parts;
  bool rooted = false;    // begins with a separator (also a "\\server" form)
  bool drive = false;     // begins with a drive letter and a colon ("C:")
  bool control = false;   // holds NUL or another control character
};
NameParts split_archive_name(std::string_view name);

// The paths of an unpack's plan. The reader writes every entry that is not
// a folder as a file (a link entry too, holding its target's text), so an
// entry below another one's file ("lib" a link, then "lib/x.so") would stop
// the unpack midway with the system's "Not a directory", or the file with
// "Is a directory" when it comes last: the plan is asked for such an entry
// before anything is written, and refuses it with a sentence naming it.
class UnpackPaths {
 public:
  // The entry numbered `entry` lands at `parts` (made below it when
  // `folder`).
  void add(const std::vector<std::string>& parts, bool folder, std::size_t entry);
  // The number of an entry that lies below another entry's file, if any.
  // Sorting once keeps it to O(n log n) comparisons of names whatever their
  // depth.
  std::optional<std::size_t> below_a_file() const;

 private:
  // A file's path as its parts joined by "/", a folder's with a "/" after;
  // parts hold no "/", so each text names one path. The first entry of a
  // path is kept.
  std::map<std::string, std::size_t, std::less<>> paths_;
};

// Creates every folder of `parts` below `root` (which must exist), one part
// at a time, refusing a link or a file in the way, so that nothing written
// afterwards can land outside `root`. Returns the deepest folder.
std::filesystem::path make_folders_below(const std::filesystem::path& root, const std::vector<std::string>& parts,
                                         std::size_t count);

}  // namespace tw::files
