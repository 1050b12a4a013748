#pragma once
// Taking a stored FPS test result out of an instance record; a result is
// known by its time stamp.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "instance/record_lock.hpp"

namespace tw::instance {

// Removes every FPS result of instance `id` stamped `at_ms`, under the
// record's lock, and writes the record back also when none matched. A
// record that cannot be read is the error and stays as it was.
void remove_fps_result(RecordLocks& locks, const std::filesystem::path& data_root, std::string_view id,
                       std::uint64_t at_ms);

}  // namespace tw::instance
