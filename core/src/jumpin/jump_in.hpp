#pragma once
// The worlds and saved servers of every instance in two lists, newest first,
// for the page's direct start. Read-only, no locks, never fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace tw::jumpin {

inline constexpr std::size_t kJumpInLimit = 30;

struct JumpInServer {
  std::string instance_id;
  std::string instance_name;
  std::string name;
  std::string ip;
  std::optional<std::string> icon;
  std::optional<std::uint64_t> last_ms;  // null when never seen joining it
};
TW_RECORD(JumpInServer, TW_REQ(instance_id), TW_REQ(instance_name), TW_REQ(name), TW_REQ(ip), TW_OPT(icon),
          TW_OPT(last_ms))

struct JumpInWorld {
  std::string instance_id;
  std::string instance_name;
  std::string folder;
  std::string name;
  std::uint64_t last_ms = 0;
  std::optional<std::string> icon_path;
};
TW_RECORD(JumpInWorld, TW_REQ(instance_id), TW_REQ(instance_name), TW_REQ(folder), TW_REQ(name), TW_REQ(last_ms),
          TW_OPT(icon_path))

struct JumpInList {
  std::vector<JumpInServer> servers;
  std::vector<JumpInWorld> worlds;
};
TW_RECORD(JumpInList, TW_REQ(servers), TW_REQ(worlds))

// At most `kJumpInLimit` of each. A saved server's time is that of the
// instance's first recent server with the same address, ignoring ASCII case.
JumpInList collect_jump_in(const std::filesystem::path& data_root);

}  // namespace tw::jumpin
