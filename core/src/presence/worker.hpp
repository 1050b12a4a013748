#pragma once
// The Discord worker: the body of the "discord-status" thread. It keeps at
// most one connection to the Discord desktop client's local socket, learns
// the product's Discord application id from the product web site once, and
// delivers the latest queued activity whenever Discord can be reached. It
// reports nothing: every failure closes what is open and tries again later.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "presence/channel.hpp"

namespace tw::http {
class HttpClient;
}
namespace tw::platform {
class UnixStream;
}

namespace tw::presence {

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpCommand = 1;
inline constexpr std::uint32_t kMaxReplyBytes = 65'536;

struct WorkerOptions {
  // Reads the application id document (a JSON value); throws on failure.
  std::function<nlohmann::json()> fetch_app_document;
  // The fetch throttle and the nonces read this; it must outlive the worker.
  const Clock* clock = &system_clock();
  // How long the worker waits for a message before a due retry (with none
  // due, it waits for the next message however long that takes).
  std::chrono::milliseconds idle_wait = std::chrono::seconds(15);
  // The least time between two reads of the document while no id is known.
  std::chrono::milliseconds fetch_interval = std::chrono::seconds(600);
  // How long a write may take and how long a reply is awaited, so a peer
  // that takes a frame and never answers cannot hold the worker.
  std::chrono::milliseconds reply_timeout = std::chrono::seconds(10);
  // The process id sent with each command.
  long pid = 0;  // 0: this process
};

// Runs until every sending end of the channel is gone.
void discord_presence_worker(Receiver& receiver, const WorkerOptions& options);

// One frame out and its reply in: the reply's JSON, or JSON null when the
// reply is not JSON. Throws an io error on any read or write failure, and
// "reply too long" for a reply over 65,536 bytes.
nlohmann::json discord_ipc_exchange(platform::UnixStream& connection, std::uint32_t op,
                                    const nlohmann::json& payload,
                                    std::chrono::milliseconds reply_timeout = std::chrono::seconds(10));

// The document's `app_id` when it is a text of 17 to 20 ASCII digits.
std::optional<std::string> discord_app_id(const nlohmann::json& document);

// Where the Discord desktop client may listen, in the order tried: the
// sockets discord-ipc-0 to 9 in $XDG_RUNTIME_DIR, then in the temporary
// folders the client falls back to ($TMPDIR, $TMP, $TEMP, /tmp).
std::vector<std::filesystem::path> discord_socket_paths();

// Reads "/discord.json" from the product web site `site` with `client`;
// throws with the context "GET {}" for a failed transfer or failure status,
// and "unexpected JSON from {}" for a body that is not JSON.
nlohmann::json fetch_discord_app_id(const http::HttpClient& client, std::string_view site);

}  // namespace tw::presence
