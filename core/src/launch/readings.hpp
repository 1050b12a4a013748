#pragma once
// What other parts of the launcher read of an instance's files for a game
// run and the instance view: the crash diagnosis, the recently joined
// servers and the graphics readings: the crash verdict and the recent
// servers come from the game's own files, the graphics readings from the
// presets.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "instance/diagnosis.hpp"

namespace tw::launch {

class GameReadings {
 public:
  virtual ~GameReadings() = default;
  // The verdict on a game that ended with `exit_code`, from its files, its
  // last output lines (oldest first) and the in-game client jar it ran with.
  virtual std::optional<instance::Diagnosis> diagnose_game_exit(const std::filesystem::path& instance_dir,
                                                                std::uint64_t started_ms, int exit_code,
                                                                const std::vector<std::string>& last_lines,
                                                                const std::optional<std::filesystem::path>& client_jar);
  // "host:port" of every server the game's latest.log shows it joining, in order.
  virtual std::vector<std::string> read_recent_servers_from_log(const std::filesystem::path& instance_dir);
  // The graphics preset the instance's options.txt matches; the presets' own test.
  virtual std::optional<std::string> detect_graphics_preset(const std::filesystem::path& instance_dir);
  // Label -> value of the instance's video settings; the presets' own summary.
  virtual std::map<std::string, std::string> options_summary(const std::filesystem::path& instance_dir);
};

}  // namespace tw::launch
