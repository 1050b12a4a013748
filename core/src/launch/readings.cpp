/*
 * Passes each reading on to the crash, instance or presets code that does the work and keeps no
 * state, so a subclass can replace one reading and inherit the rest.
 */
#include "launch/readings.hpp"

#include "crash/exit.hpp"
#include "instance/game_files.hpp"
#include "presets/compare.hpp"
#include "presets/graphics.hpp"

namespace tw::launch {

std::optional<instance::Diagnosis> GameReadings::diagnose_game_exit(const std::filesystem::path& instance_dir,
                                                                    std::uint64_t started_ms, int exit_code,
                                                                    const std::vector<std::string>& last_lines,
                                                                    const std::optional<std::filesystem::path>& client_jar) {
  // The namespace is needed here and in the calls below: the bare name would find this member
  // itself and recurse without end.
  return crash::diagnose_game_exit(instance_dir, started_ms, exit_code, last_lines, client_jar);
}

std::vector<std::string> GameReadings::read_recent_servers_from_log(const std::filesystem::path& instance_dir) {
  return instance::read_recent_servers_from_log(instance_dir);
}

std::optional<std::string> GameReadings::detect_graphics_preset(const std::filesystem::path& instance_dir) {
  return presets::detect_graphics_preset(instance_dir);
}

std::map<std::string, std::string> GameReadings::options_summary(const std::filesystem::path& instance_dir) {
  return presets::options_summary(instance_dir);
}

}  // namespace tw::launch
