#pragma once
// The game watcher's own logic, apart from the application's tables: the
// marker file read forwards over complete lines, the launch timings taken
// from the marks, and what a game's exit changes in the instance record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instance/diagnosis.hpp"
#include "instance/launch_times.hpp"
#include "instance/meta.hpp"

namespace tw::launch {

// Follows the marker file in which the game writes {"mark", "epoch_ms"}
// lines. Only complete lines are taken; the offset moves over them alone,
// so a line written in pieces is read once, when its line feed is there.
// A look reads at most `kMarkerReadBytes`; a line longer than that is no
// mark and is passed over, a read at a time.
inline constexpr std::uint64_t kMarkerReadBytes = 1024 * 1024;

class MarkerReader {
 public:
  explicit MarkerReader(std::filesystem::path path) : path_(std::move(path)) {}

  // (mark, epoch ms) of every new line that counts, in file order. A missing
  // file, a failed read or text that is not UTF-8 gives none and keeps the
  // offset; lines that are not such objects are skipped.
  std::vector<std::pair<std::string, std::uint64_t>> read_new();
  std::uint64_t offset() const { return offset_; }

 private:
  std::filesystem::path path_;
  std::uint64_t offset_ = 0;
  bool passing_over_ = false;  // inside a line longer than a read
};

struct LaunchTimings {
  std::optional<std::uint64_t> to_title_ms;
  std::optional<std::uint64_t> to_usable_ms;
};

// A cold start: the first "title_first_render" and "splash_done" marks. A
// warm game (`handover_ms` given): both are the first "instant_shown" mark
// counted from the handover, 0 when earlier.
LaunchTimings launch_timings(const std::vector<instance::LaunchMark>& marks, std::uint64_t started_ms,
                             std::optional<std::uint64_t> handover_ms);

// What the exit of one game adds to its instance record.
struct GameExit {
  std::uint64_t now_ms = 0;
  std::uint64_t start_ms = 0;       // the handover for a warm game, else the launch start
  std::uint64_t play_start_ms = 0;  // the handover for a warm game, else the spawn
  LaunchTimings timings;
  std::vector<instance::LaunchMark> marks;
  std::optional<std::int32_t> exit_code;
  bool stopped = false;
  bool crashed = false;
  std::optional<instance::Diagnosis> diagnosis;
  std::vector<std::string> joined_servers;  // in the order the log shows them
  std::optional<instance::FpsResult> fps;
};

inline constexpr std::size_t kRecentServers = 20;

// Play time, recent servers (newest last, at most 20), last crash, FPS
// result, last played and the last launch's timings with the best time to
// the title screen.
void apply_game_exit(instance::InstanceMeta& meta, const GameExit& exit);

}  // namespace tw::launch
