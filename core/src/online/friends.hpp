#pragma once
// What the friends view adds to the online service's lists: each person's
// current skin from the game's public session server, looked up for all
// persons at once and remembered for an hour. The lists themselves pass to
// the page as the service sent them, with only `skin` set on each person.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "http/client.hpp"
#include "online/skin_cache.hpp"

namespace tw::online {

inline constexpr std::chrono::milliseconds kSkinLookupTimeout = std::chrono::seconds(8);
// Lookups in flight at once, so a long list does not open a connection per
// person.
inline constexpr std::size_t kSkinLookupsAtOnce = 16;

struct SkinLookup {
  http::HttpClient client;
  std::string session_server;  // base address, no trailing slash
  SkinUrlCache* cache = nullptr;
  std::chrono::milliseconds timeout = kSkinLookupTimeout;
};

// The skin URL of a session-server profile: the first property named
// "textures" decides; its value must be strict standard Base64 of JSON with
// textures.SKIN.url a text. The first "http://" becomes "https://".
std::optional<std::string> profile_skin_url(const nlohmann::json& profile);

// The skin URL for one uuid, from the cache or one GET of
// "/session/minecraft/profile/{uuid}" (the uuid percent-encoded as one
// segment). Never fails: every failure gives none. Only found URLs are stored.
asio::awaitable<std::optional<std::string>> session_profile_skin(SkinLookup lookup, std::string uuid);

// The string `uuid` of every object in the lists `friends`, `incoming` and
// `outgoing` of the service's reply, in that order, repeats kept.
std::vector<std::string> person_uuids(const nlohmann::json& friends_reply);

// Looks every uuid up, at most kSkinLookupsAtOnce at a time, and waits for
// all of them.
asio::awaitable<std::map<std::string, std::optional<std::string>>> lookup_skins(SkinLookup lookup,
                                                                                std::vector<std::string> uuids);

// The connected reply of the friends view: the three lists with `skin` on
// each person (a null element becomes {"skin": null}; a value that is not a
// list, and list elements that are neither objects nor null, pass as sent),
// and the `shares` value of the second reply; whatever is missing is null.
nlohmann::json friends_view(const nlohmann::json& friends_reply, const nlohmann::json& shares_reply,
                            const std::map<std::string, std::optional<std::string>>& skins);

}  // namespace tw::online
