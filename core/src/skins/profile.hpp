#pragma once
// The player's profile at the Minecraft services: reading it, uploading a
// skin, uploading the skin in use again with another arm model, resetting
// the skin and choosing the cape shown. Every reply passes one check that
// turns it into a `Profile` or a sentence for the player. The client, the
// token and the addresses come from the caller; nothing is kept here.
// Not the local library (skins/library.hpp).

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "record/record.hpp"

namespace tw::skins {

struct ProfileSkin {
  std::string id;
  std::string state;  // "ACTIVE" marks the skin in use
  std::string url;
  std::string variant;
  std::optional<std::string> alias;
};
TW_RECORD(ProfileSkin, TW_REQ(id), TW_REQ(state), TW_REQ(url), TW_DEF(variant), TW_OPT(alias))

struct ProfileCape {
  std::string id;
  std::string state;
  std::string url;
  std::optional<std::string> alias;
};
TW_RECORD(ProfileCape, TW_REQ(id), TW_REQ(state), TW_REQ(url), TW_OPT(alias))

struct Profile {
  std::string id;
  std::string name;
  std::vector<ProfileSkin> skins;
  std::vector<ProfileCape> capes;
};
TW_RECORD(Profile, TW_REQ(id), TW_REQ(name), TW_DEF(skins), TW_DEF(capes))

// Where the requests go and what carries them.
struct ProfileService {
  http::HttpClient client;
  std::string minecraft_services;  // base address, no trailing slash
  std::string skin_textures;       // "https://" and the official texture host
};

inline ProfileService profile_service(http::HttpClient client, const http::Endpoints& endpoints) {
  return {std::move(client), endpoints.minecraft_services, endpoints.skin_textures};
}

// 401 and 429 give their sentences; a success is read as a `Profile`
// ("unexpected profile reply" over the reader's message); any other status
// gives "Mojang refused the change ({status} {reason}){: errorMessage}".
Profile check_profile_reply(const http::Response& reply);

asio::awaitable<Profile> get_profile(ProfileService service, std::string token);
// Refuses anything but a 64 by 64 (or 64 by 32) PNG before a request is
// sent; then a multipart POST of `variant` ("slim" only for exactly "slim")
// and the bytes as `file`.
asio::awaitable<Profile> upload_skin(ProfileService service, std::string token, std::string png,
                                     std::string variant);
// Downloads the skin at `url` (its first "http://" made "https://"; only
// from the official texture host, without credentials) and uploads it again.
asio::awaitable<Profile> fetch_current_skin(ProfileService service, std::string token, std::string url,
                                            std::string variant);
// Shows the cape with this id, or hides the cape without one.
asio::awaitable<Profile> put_profile_cape(ProfileService service, std::string token,
                                          std::optional<std::string> cape_id);
// Removes the custom skin.
asio::awaitable<Profile> reset_profile_skin(ProfileService service, std::string token);

// The command reply: compact, fields in declared order, `alias` null when
// absent.
std::string profile_reply_json(const Profile& profile);

// The profile as the in-game client gets it: a JSON value whose objects keep
// their keys sorted, every key present, `alias` null when absent.
nlohmann::json profile_json(const Profile& profile);
nlohmann::json profile_skin_json(const ProfileSkin& skin);
nlohmann::json profile_cape_json(const ProfileCape& cape);

}  // namespace tw::skins
