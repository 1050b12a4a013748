#pragma once
// What the launcher measures about an instance's game runs: the timings of
// the last launch and the results of FPS tests. Both live inside the instance
// record; filling them from a game run belongs to the launch.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/record.hpp"

namespace tw::instance {

// One timing mark: its name and its time in milliseconds since the game
// process's launch began. Written as a two-element array.
using LaunchMark = std::pair<std::string, std::uint64_t>;

struct LaunchTimes {
  std::uint64_t at_ms = 0;
  std::optional<std::uint64_t> to_title_ms;
  std::optional<std::uint64_t> to_usable_ms;
  std::vector<LaunchMark> marks;  // in the order they arrived; names may repeat
  // The exit status read as signed, so 0xC0000005 is -1073741819; none when
  // it could not be read.
  std::optional<std::int32_t> exit_code;
  bool stopped = false;

  bool operator==(const LaunchTimes&) const = default;
};
TW_RECORD(LaunchTimes, TW_REQ(at_ms), TW_OPT(to_title_ms), TW_OPT(to_usable_ms), TW_REQ(marks),
          TW_OPT(exit_code), TW_DEF(stopped, false))

struct FpsResult {
  std::uint64_t at_ms = 0;  // identifies the result within its instance
  double avg = 0;
  double median = 0;
  std::uint32_t low5 = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::vector<std::uint32_t> samples;
  std::uint32_t render_distance = 0;
  std::string window;  // "{width}x{height}"
  bool fullscreen = false;
  std::uint32_t mods = 0;
  std::string minecraft;
  std::string java;
  bool hud = false;
  std::optional<std::string> preset;  // none: no graphics preset matched
  std::map<std::string, std::string> settings;  // label -> value, byte order
  std::string note;

  bool operator==(const FpsResult&) const = default;
};
TW_RECORD(FpsResult, TW_REQ(at_ms), TW_REQ(avg), TW_REQ(median), TW_REQ(low5), TW_REQ(min),
          TW_REQ(max), TW_REQ(samples), TW_REQ(render_distance), TW_REQ(window),
          TW_REQ(fullscreen), TW_REQ(mods), TW_REQ(minecraft), TW_REQ(java), TW_REQ(hud),
          TW_OPT(preset), TW_REQ(settings), TW_REQ(note))

}  // namespace tw::instance
