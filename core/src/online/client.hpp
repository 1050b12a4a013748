#pragma once
// The product's online service as the launcher reaches it: the player's
// token, left by the in-game client in each instance's config, and one GET
// or POST carrying it. Failures come back as the one sentence a command
// shows; callers that are not Friends reword the two token messages.

#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"

namespace tw::http {
class HttpClient;
}

namespace tw::online {

inline constexpr std::string_view kNoAccount =
    "Sign in with your Microsoft account first (Friends need your Minecraft name).";
inline constexpr std::string_view kNoToken = "Play once with Tarnwick Client (online features on) to connect Friends.";

// The token with the latest expiry more than an hour ahead for `active_uuid`
// (none: nobody signed in). Throws one of the two messages above.
std::string find_online_token(const std::filesystem::path& data_dir, const std::optional<std::string>& active_uuid,
                              const Clock& clock = system_clock());

// Sends `method` to `base` + `path` with the token; the reply's JSON (null
// when it is not JSON) for 2xx, else throws the service's sentence.
asio::awaitable<nlohmann::json> send_online(const http::HttpClient& client, std::string base, std::string token,
                                            std::string method, std::string path,
                                            std::optional<nlohmann::json> body = std::nullopt);

}  // namespace tw::online
