/*
 * Carries each request to the online service through three steps: find the active account's token,
 * pick the base address, send through the shared HTTP client. The account store's lock covers only
 * the choice of account, never the file reading or the network.
 */
#include "commands/friends/online.hpp"

#include <utility>

#include <asio/awaitable.hpp>

#include "auth/store.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "http/online.hpp"
#include "online/client.hpp"

namespace tw::app {

std::string online_base(const App& state) {
  // An address differing from the built-in constant was set in the endpoints and wins; only the
  // unchanged default falls through to online_base_url.
  if (state.endpoints.online != http::kOnlineBaseUrl) return state.endpoints.online;
  return http::online_base_url();
}

std::string find_online_token(App& state) {
  // Only the uuid leaves the lock; the token files are read after it.
  std::optional<std::string> active = state.account_store.with(
      [](const std::shared_ptr<auth::Store>& store) -> std::optional<std::string> {
        if (!store || !store->active) return std::nullopt;
        for (const auto& a : store->accounts)
          if (a.uuid == *store->active) return a.uuid;
        // An active uuid that matches no stored account counts as no active account, the same as a
        // missing store.
        return std::nullopt;
      });
  return online::find_online_token(state.data_root, active);
}

asio::awaitable<nlohmann::json> online_request(App& state, std::string method, std::string path,
                                               std::optional<nlohmann::json> body) {
  // The token comes before the client check, so a sign-in problem is the one reported when both
  // are wanting.
  std::string token = find_online_token(state);
  if (!state.web_client) throw Error("Tarnwick's online service is not reachable: no HTTP client");
  co_return co_await online::send_online(*state.web_client, online_base(state), std::move(token), std::move(method),
                                         std::move(path), std::move(body));
}

}  // namespace tw::app
