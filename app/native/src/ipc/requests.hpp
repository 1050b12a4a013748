#pragma once
// The in-game client's requests: an object whose "cmd" names one of 21
// requests, its arguments beside it. Each request works through `App`, the
// application handle and the services of the areas that own the data, and
// keeps nothing of its own; objects it builds keep their members in byte
// order of their names. Some tell the page what changed ("accounts-changed",
// "skins-changed", "theme-changed", "open-accounts", "music-control").
// The requests of one group live in one file: accounts and sign-in, skins
// and capes, music and media, and the general ones beside the dispatch.

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "app/app.hpp"
#include "app/app_handle.hpp"
#include "app/command.hpp"

namespace tw::ipc {

// The reply data of `request`; throws the error text the client gets. Never
// fails because an argument is missing or of another type: those read as
// absent.
asio::awaitable<nlohmann::json> ipc_handle_request(app::App& state, const app::AppHandle& app,
                                                   const nlohmann::json& request);

// One request as its handler sees it.
struct Request {
  app::App& state;
  const app::AppHandle& app;
  const nlohmann::json& value;

  app::CommandContext ctx() const { return {state, app}; }

  // The member, when the request is an object that has it.
  const nlohmann::json* member(std::string_view key) const;
  // A JSON string member, else "".
  std::string text(std::string_view key) const;
  // A JSON string member, else none.
  std::optional<std::string> optional_text(std::string_view key) const;
  // "slim" only for exactly the string "slim", else "classic".
  std::string skin_model(std::string_view key) const;
};

// The Minecraft access token of the stored account that `uuid` names,
// renewed when needed; throws "This account is not signed in to the
// launcher." when none matches, or the renewal's error.
asio::awaitable<std::string> ipc_signed_in_account(const Request& r);

// The request groups.
asio::awaitable<nlohmann::json> accounts_request(const Request& r);
asio::awaitable<nlohmann::json> switch_request(const Request& r);
asio::awaitable<nlohmann::json> add_request(const Request& r);

asio::awaitable<nlohmann::json> look_request(const Request& r);
asio::awaitable<nlohmann::json> cosmetics_request(const Request& r);
asio::awaitable<nlohmann::json> set_skin_request(const Request& r);
asio::awaitable<nlohmann::json> set_variant_request(const Request& r);
asio::awaitable<nlohmann::json> set_official_cape_request(const Request& r);
asio::awaitable<nlohmann::json> set_cape_request(const Request& r);
asio::awaitable<nlohmann::json> add_cape_request(const Request& r);

asio::awaitable<nlohmann::json> music_now_request(const Request& r);
asio::awaitable<nlohmann::json> music_cover_request(const Request& r);
asio::awaitable<nlohmann::json> music_control_request(const Request& r);
asio::awaitable<nlohmann::json> music_library_request(const Request& r);
asio::awaitable<nlohmann::json> music_folders_request(const Request& r);
asio::awaitable<nlohmann::json> spotify_search_request(const Request& r);
asio::awaitable<nlohmann::json> spotify_open_request(const Request& r);

}  // namespace tw::ipc
