#pragma once
// The game's server-list ping over TCP: whether a server answers, its
// players, message of the day, version text and icon, and how long the
// connection took. An unreachable or misbehaving server is simply offline.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "record/record.hpp"

namespace tw::jumpin {

struct ServerPing {
  bool online = false;
  std::optional<std::int64_t> players;
  std::optional<std::int64_t> max_players;
  std::string motd;
  std::string version;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::string> favicon;
};
TW_RECORD(ServerPing, TW_REQ(online), TW_OPT(players), TW_OPT(max_players), TW_REQ(motd), TW_REQ(version),
          TW_OPT(latency_ms), TW_OPT(favicon))

struct PingTimeouts {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds io{3000};  // each read and write
};

// Never fails: every failure gives the offline reply.
ServerPing server_list_ping(const std::string& address, PingTimeouts timeouts = {});

// The plain message of the day: formatting codes removed, whitespace runs
// made single blanks, no blank at either end.
std::string motd_text(const nlohmann::json& value);
// Appends the plain text of a chat component (nesting capped at 512).
void chat_component_text(const nlohmann::json& value, std::string& out);

}  // namespace tw::jumpin
