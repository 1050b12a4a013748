#pragma once
// Room on the disk for what outside data asks the launcher to write. How
// much one unpacking of an archive from outside (a pack file, a
// modpack's overrides) may write, judged before the first byte is written:
// a small archive must not fill the disk (a zip bomb). The archive reader
// never yields more than an entry declares, so the declared sizes bound the
// writing exactly.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/disk_space.hpp"

namespace tw::files {

// Kept free on the disk whatever a pack or an archive asks for: at most
// this, and never more than a hundredth of the file system, so that a small
// disk that is nearly full still takes what fits on it.
inline constexpr std::uint64_t kFreeSpaceMargin = 256ull * 1024 * 1024;

// The reserve kept on a file system of `disk_bytes`: the smaller of `cap`
// and a hundredth of the disk.
std::uint64_t reserve_on(std::uint64_t disk_bytes, std::uint64_t cap = kFreeSpaceMargin);

// Refuses `need` bytes (never none) that would leave less than the reserve
// free on `disk`: "{opening}, but only {free} are free on the disk and {reserve}
// are kept in reserve."
void ensure_room(std::uint64_t need, const platform::DiskSpace& disk, std::string_view opening,
                 std::uint64_t cap = kFreeSpaceMargin);

// Refuses, before anything is fetched, files that together declare more
// than the free space of `target` (or the nearest folder above it) can take
// with its reserve kept, the sentence opening "{what} need {n}". Nothing
// when the system does not say how much is free.
void ensure_free_space(std::uint64_t bytes, const std::filesystem::path& target, std::string_view what);

struct UnpackLimits {
  // Total unpacked bytes: this many times the archive's own size, but never
  // below `floor_bytes` (small packs of text compress well) ...
  std::uint64_t ratio = 100;
  std::uint64_t floor_bytes = 256ull * 1024 * 1024;
  // ... and never beyond the free space of the target less its reserve,
  // which this caps.
  std::uint64_t margin_bytes = kFreeSpaceMargin;
  std::uint64_t max_entries = 100'000;
};

// Sums entries' declared sizes and refuses, with a sentence for the user,
// the unpacking that would go beyond the limits into `target` (which need
// not exist yet). The sentences:
// - "This archive holds more than {max} files; it is not unpacked."
// - "This archive would unpack to {n}, far more than its {size}; it is not
//   unpacked."
// - "Unpacking this archive needs {n}, but only {free} are free on the disk
//   and {reserve} are kept in reserve."
class UnpackBudget {
 public:
  UnpackBudget(std::uint64_t archive_bytes, std::filesystem::path target, UnpackLimits limits = {});
  // One more entry of `declared` bytes; throws tw::Error when over.
  void add(std::uint64_t declared);
  // The whole plan against the free space; call once, before writing.
  void check_free_space() const;

  std::uint64_t total() const noexcept { return total_; }

 private:
  std::uint64_t archive_bytes_;
  std::filesystem::path target_;
  UnpackLimits limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace tw::files
