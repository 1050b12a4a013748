/*
 * Decides whether a planned write fits, by comparing byte counts before anything is written. Plain
 * downloads go straight to the free space check, while an archive is first summed entry by entry
 * in `UnpackBudget` against its count and size limits, and its total is then put to the same
 * check. Refusals are thrown as errors whose text is a full sentence.
 */
#include "files/space_budget.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/disk_space.hpp"

namespace tw::files {

// With the default cap, a 10 GiB disk keeps about 102 MiB; from 25,600 MiB upwards the 256 MiB cap
// applies.
std::uint64_t reserve_on(std::uint64_t disk_bytes, std::uint64_t cap) { return std::min(cap, disk_bytes / 100); }

void ensure_room(std::uint64_t need, const platform::DiskSpace& disk, std::string_view opening, std::uint64_t cap) {
  // Writing nothing takes nothing from the reserve, however full the disk.
  if (need == 0) return;
  const std::uint64_t reserve = reserve_on(disk.size, cap);
  // The first comparison must come first, since the unsigned subtraction would wrap if `need`
  // exceeded `free`. With 100 free and 10 in reserve, 90 passes and 91 is refused.
  if (need <= disk.free && disk.free - need >= reserve) return;
  throw Error(fmt::format("{}, but only {} are free on the disk and {} are kept in reserve.", opening,
                          platform::bytes_text(disk.free), platform::bytes_text(reserve)));
}

void ensure_free_space(std::uint64_t bytes, const std::filesystem::path& target, std::string_view what) {
  if (const auto disk = platform::disk_space(target))
    ensure_room(bytes, *disk, fmt::format("{} need {}", what, platform::bytes_text(bytes)));
}

UnpackBudget::UnpackBudget(std::uint64_t archive_bytes, std::filesystem::path target, UnpackLimits limits)
    : archive_bytes_(archive_bytes), target_(std::move(target)), limits_(limits) {}

void UnpackBudget::add(std::uint64_t declared) {
  if (++entries_ > limits_.max_entries)
    throw Error(fmt::format("This archive holds more than {} files; it is not unpacked.", limits_.max_entries));
  // Saturating: declared sizes are the archive's word, up to 2^64 - 1 each.
  total_ = declared > UINT64_MAX - total_ ? UINT64_MAX : total_ + declared;
  // A ratio of 0 leaves only the floor and is handled first to avoid dividing by zero; a product
  // past 64 bits saturates. With the default limits a 1 MiB archive may unpack to 256 MiB, the
  // floor, and a 10 MiB one to 1000 MiB.
  const std::uint64_t by_ratio = limits_.ratio == 0                               ? 0
                                 : archive_bytes_ > UINT64_MAX / limits_.ratio ? UINT64_MAX
                                                                               : archive_bytes_ * limits_.ratio;
  if (total_ > std::max(by_ratio, limits_.floor_bytes))
    throw Error(fmt::format("This archive would unpack to {}, far more than its {}; it is not unpacked.",
                            platform::bytes_text(total_), platform::bytes_text(archive_bytes_)));
}

void UnpackBudget::check_free_space() const {
  // When the system does not say, the writing itself fails once the disk is full.
  if (const auto disk = platform::disk_space(target_))
    ensure_room(total_, *disk, fmt::format("Unpacking this archive needs {}", platform::bytes_text(total_)),
                limits_.margin_bytes);
}

}  // namespace tw::files
