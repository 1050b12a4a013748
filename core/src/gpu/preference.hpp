#pragma once
// The graphics-processor preference of the launcher's own Java programs (the
// runtimes under the data directory's `runtimes`). The system keeps no such
// choice per program, so the launcher keeps it in a small per-user file, one
// line per program with "GpuPreference=2;" for the high-performance
// processor, and a launch of a program marked so asks for PRIME offload.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/record.hpp"

namespace tw::gpu {

struct GpuPreferenceState {
  bool fast = false;           // at least one program, and every one marked fast
  std::uint64_t programs = 0;  // Java programs found
};
TW_RECORD(GpuPreferenceState, TW_REQ(fast), TW_REQ(programs))

inline constexpr std::string_view kFastValue = "GpuPreference=2;";

// `gpu-preferences` in the user's launcher config folder.
std::filesystem::path user_preference_file();

// `bin/java` of each entry of `runtimes` and of each entry one level inside
// it, in listing order, when it is an existing file (links followed).
std::vector<std::string> find_java_programs(const std::filesystem::path& runtimes);

// The value kept for `program`; none when there is none or the store cannot
// be read.
std::optional<std::string> read_gpu_preference(const std::filesystem::path& store, const std::string& program);
// Fails with "The system did not take the graphics setting: {}".
void write_gpu_preference(const std::filesystem::path& store, const std::string& program, std::string_view data);
// Quietly does nothing when there is nothing to remove or it fails.
void delete_gpu_preference(const std::filesystem::path& store, const std::string& program) noexcept;

GpuPreferenceState query_gpu_preference(const std::filesystem::path& store, const std::filesystem::path& runtimes);
GpuPreferenceState apply_gpu_preference(const std::filesystem::path& store, const std::filesystem::path& runtimes,
                                        bool fast);

// The variables that put a program marked fast on the high-performance
// processor: PRIME offload for Mesa drivers, and for NVIDIA's own driver
// when it is loaded (naming its GL library elsewhere would leave the game
// without one). Empty for any other program.
std::vector<std::pair<std::string, std::string>> offload_env(const std::filesystem::path& store,
                                                             const std::filesystem::path& program,
                                                             bool nvidia_driver);

}  // namespace tw::gpu
