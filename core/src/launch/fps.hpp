#pragma once
// The result of an FPS test run: the measurements the game wrote into
// `tarnwick-fpsbench.json`, each key falling back to its default on its own,
// completed with what the launcher reads of the instance itself.

#include <filesystem>
#include <optional>

#include "base/clock.hpp"
#include "instance/launch_times.hpp"
#include "instance/meta.hpp"
#include "launch/readings.hpp"

namespace tw::launch {

inline constexpr const char* kFpsBenchFile = "tarnwick-fpsbench.json";

// None when the file cannot be read or is not JSON; the file stays.
std::optional<instance::FpsResult> read_fps_bench(const std::filesystem::path& instance_dir,
                                                  const instance::InstanceMeta& meta, GameReadings& readings,
                                                  const Clock& clock = system_clock());

}  // namespace tw::launch
