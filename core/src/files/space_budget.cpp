#include "files/space_budget.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "platform/disk_space.hpp"

namespace tw::files {

void ensure_free_space(std::uint64_t bytes, const std::filesystem::path& target, std::string_view what) {
  const auto free = platform::free_bytes(target);
  if (!free) return;
  const std::uint64_t usable = *free > kFreeSpaceMargin ? *free - kFreeSpaceMargin : 0;
  if (bytes > usable)
    throw Error(fmt::format("{} need {}, but only {} are free on the disk.", what, platform::bytes_text(bytes),
                            platform::bytes_text(usable)));
}

UnpackBudget::UnpackBudget(std::uint64_t archive_bytes, std::filesystem::path target, UnpackLimits limits)
    : archive_bytes_(archive_bytes), target_(std::move(target)), limits_(limits) {}

void UnpackBudget::add(std::uint64_t declared) {
  if (++entries_ > limits_.max_entries)
    throw Error(fmt::format("This archive holds more than {} files; it is not unpacked.", limits_.max_entries));
  // Saturating: declared sizes are the archive's word, up to 2^64 - 1 each.
  total_ = declared > UINT64_MAX - total_ ? UINT64_MAX : total_ + declared;
  const std::uint64_t by_ratio = limits_.ratio == 0                               ? 0
                                 : archive_bytes_ > UINT64_MAX / limits_.ratio ? UINT64_MAX
                                                                               : archive_bytes_ * limits_.ratio;
  if (total_ > std::max(by_ratio, limits_.floor_bytes))
    throw Error(fmt::format("This archive would unpack to {}, far more than its {}; it is not unpacked.",
                            platform::bytes_text(total_), platform::bytes_text(archive_bytes_)));
}

void UnpackBudget::check_free_space() const {
  const auto free = platform::free_bytes(target_);
  if (!free) return;  // the system does not say; the writing itself will fail when full
  const std::uint64_t usable = *free > limits_.margin_bytes ? *free - limits_.margin_bytes : 0;
  if (total_ > usable)
    throw Error(fmt::format("Unpacking this archive needs {}, but only {} are free there.",
                            platform::bytes_text(total_), platform::bytes_text(usable)));
}

}  // namespace tw::files
