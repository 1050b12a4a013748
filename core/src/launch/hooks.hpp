#pragma once
// Services the game watcher calls that belong to other parts of the launcher
// (crash diagnosis, recently joined servers, graphics readings, Discord
// presence, the launcher window). The defaults do nothing and find nothing,
// so a game can be followed before those parts plug in their own.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "instance/diagnosis.hpp"

namespace tw::launch {

class LaunchHooks {
 public:
  virtual ~LaunchHooks() = default;
  // The verdict on a game that ended with `exit_code`, from its files and
  // its last output lines (oldest first).
  virtual std::optional<instance::Diagnosis> diagnose_game_exit(const std::filesystem::path& /*instance_dir*/,
                                                                std::uint64_t /*started_ms*/, int /*exit_code*/,
                                                                const std::vector<std::string>& /*last_lines*/) {
    return std::nullopt;
  }
  // "host:port" of every server the game's latest.log shows it joining, in order.
  virtual std::vector<std::string> read_recent_servers_from_log(const std::filesystem::path& /*instance_dir*/) {
    return {};
  }
  // The graphics preset the instance's options.txt matches.
  virtual std::optional<std::string> detect_graphics_preset(const std::filesystem::path& /*instance_dir*/) {
    return std::nullopt;
  }
  // Label -> value of the instance's video settings.
  virtual std::map<std::string, std::string> options_summary(const std::filesystem::path& /*instance_dir*/) {
    return {};
  }
  virtual void clear_presence_details() {}
  // The web view's memory target: low while a game runs.
  virtual void set_webview_low_memory(bool /*low*/) {}
  // Un-minimises the main window and gives it the focus, when it exists.
  virtual void restore_main_window() {}
};

}  // namespace tw::launch
