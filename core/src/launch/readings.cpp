#include "launch/readings.hpp"

#include "instance/game_files.hpp"

namespace tw::launch {

std::vector<std::string> GameReadings::read_recent_servers_from_log(const std::filesystem::path& instance_dir) {
  return instance::read_recent_servers_from_log(instance_dir);
}

}  // namespace tw::launch
