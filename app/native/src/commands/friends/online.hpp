#pragma once
// The online service client as the launcher's areas call it: the active
// account's token found again for every request, and one GET or POST to the
// service's base address through the shared HTTP client. Friends and shares
// use it, and so do the music area's Spotify look-ups.

#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace tw::app {

// The service's base address: TARNWICK_ONLINE over the built-in one, unless
// the launcher was given another address in its endpoints (tests, the test
// host).
std::string online_base(const App& state);

// The online token of the active account (the account store's lock is held
// only to copy its uuid); throws the sign-in or play-once sentence.
std::string find_online_token(App& state);

// `method` "GET" or "POST" to the service's base followed by `path`; a body
// only with POST. Throws the sentence a command shows unchanged.
asio::awaitable<nlohmann::json> online_request(App& state, std::string method, std::string path,
                                               std::optional<nlohmann::json> body = std::nullopt);

}  // namespace tw::app
