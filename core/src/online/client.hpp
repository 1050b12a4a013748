#pragma once
// The product's online service as the launcher reaches it: the player's
// token, left by the in-game client in each instance's config, and one GET
// or POST carrying it. Failures come back as the one sentence a command
// shows; callers that are not Friends reword the two token messages.
// Not a session: nothing is kept between requests, so a renewed token is
// used from the next request on.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace tw::http {
class HttpClient;
}

namespace tw::online {

inline constexpr std::string_view kNoAccount =
    "Sign in with your Microsoft account first (Friends need your Minecraft name).";
inline constexpr std::string_view kNoToken = "Play once with Tarnwick Client (online features on) to connect Friends.";

// The failure of finding no token, thrown with one of the two messages
// above; `why` tells which, for a caller that words it for its own feature.
class NoOnlineToken : public Error {
 public:
  enum class Why { no_account, no_token };
  explicit NoOnlineToken(Why why)
      : Error(std::string(why == Why::no_account ? kNoAccount : kNoToken)), why_(why) {}
  Why why() const noexcept { return why_; }

 private:
  Why why_;
};

// One exchange with the service, from the request's start until its body
// has been read.
inline constexpr std::chrono::milliseconds kOnlineTimeout = std::chrono::seconds(15);

// The token with the latest expiry more than an hour ahead for `active_uuid`
// (none: nobody signed in), searched in every instance's
// `config/tarnwick/online.json` in listing order; a tie keeps the first.
// Throws NoOnlineToken.
std::string find_online_token(const std::filesystem::path& data_dir, const std::optional<std::string>& active_uuid,
                              const Clock& clock = system_clock());

// Sends `method` to `base` + `path` (joined as they are) with the token as a
// Bearer credential and `body`, when given, as compact JSON. The reply's JSON
// (null when it is empty or not JSON) for 2xx; else throws the service's own
// `error` text or "The online service said {code} {reason}."; a failure to
// send or to read in time throws "Tarnwick's online service is not
// reachable: {}".
asio::awaitable<nlohmann::json> send_online(const http::HttpClient& client, std::string base, std::string token,
                                            std::string method, std::string path,
                                            std::optional<nlohmann::json> body = std::nullopt,
                                            std::chrono::milliseconds limit = kOnlineTimeout);

}  // namespace tw::online
