#pragma once
// The game's server-list ping over TCP: whether a server answers, its
// players, message of the day, version text and icon, and how long the
// connection took. An unreachable or misbehaving server is simply offline.
// A ping waits on no thread: it runs on the runtime's sockets and timers, each
// step bounded and the whole ping under one deadline, so a silent or
// trickling server costs a socket, never a pool thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "async/semaphore.hpp"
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
  // The whole ping, name resolution included: a server trickling one byte
  // per step would otherwise hold it for minutes.
  std::chrono::milliseconds overall{5000};
};

// The address as pinged: "host", "host:port", "[v6]" or "[v6]:port"; a
// bracketed address loses its brackets. Port 25565 unless one is given.
struct ServerAddress {
  std::string host;
  std::uint16_t port = 25565;
};
ServerAddress parse_server_address(const std::string& address);

// Never fails: every failure, and the deadline, give the offline reply.
// Runs on the caller's executor.
asio::awaitable<ServerPing> server_list_ping(std::string address, PingTimeouts timeouts = {});

// The launcher's pings: a handful at once, the rest wait their turn (a
// ping's deadline starts with its turn).
class PingQueue {
 public:
  explicit PingQueue(std::size_t at_once = 8) : slots_(at_once) {}
  asio::awaitable<ServerPing> ping(std::string address);
  // Set before the first ping; tests shorten them.
  PingTimeouts timeouts;

 private:
  async::Semaphore slots_;
};

// The plain message of the day: formatting codes removed, whitespace runs
// made single blanks, no blank at either end.
std::string motd_text(const nlohmann::json& value);
// Appends the plain text of a chat component (nesting capped at 512).
void chat_component_text(const nlohmann::json& value, std::string& out);

}  // namespace tw::jumpin
