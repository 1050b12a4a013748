/*
 * Talks to the Minecraft services about one player's profile and turns each reply into a `Profile`
 * or a thrown sentence. Requests that carry the token are built by `services_request` and go out
 * through `send_checked`, which hands the reply to `check_profile_reply`. `fetch_current_skin`
 * ends in `upload_skin`, so a downloaded image meets the same size test as a chosen one. The
 * public coroutines take their arguments by value, since they may resume after the caller's
 * variables are gone. The JSON writers at the end work on a finished `Profile` and send nothing.
 */
#include "skins/profile.hpp"

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/seal.hpp"
#include "record/json_value.hpp"
#include "skins/png.hpp"

namespace tw::skins {

namespace {

http::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// `service` is a reference here. That holds because the callers keep their own copy in their
// coroutine frame and await this call before they finish.
asio::awaitable<Profile> send_checked(const ProfileService& service, http::Request request) {
  const http::Response reply = co_await service.client.send(std::move(request));
  co_return check_profile_reply(reply);
}

// `path` must begin with a slash, because the base address ends without one.
http::Request services_request(const ProfileService& service, std::string method, std::string_view path,
                               const std::string& token) {
  http::Request r;
  r.method = std::move(method);
  r.url = service.minecraft_services + std::string(path);
  r.headers = bearer(token);
  return r;
}

nlohmann::json text_or_null(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

// The refusal's own words, when the body is an object with a text
// `errorMessage`.
std::string refusal_suffix(const std::string& body) {
  // Whatever is thrown here is dropped: the text is an extra, and an empty or non-JSON body must
  // not replace the refusal being reported. Such a body gives an empty suffix.
  try {
    const nlohmann::json j = record::parse_json(text::lossy_utf8(body), {.positions = false});
    if (j.is_object()) {
      auto it = j.find("errorMessage");
      if (it != j.end() && it->is_string()) return ": " + it->get<std::string>();
    }
  } catch (...) {
  }
  return {};
}

}  // namespace

// The status is judged before the body is looked at, so a 401 or 429 gives its sentence whatever
// the body holds.
Profile check_profile_reply(const http::Response& reply) {
  if (reply.status == 401) throw Error("The sign-in expired. Sign in again under Settings → Accounts.");
  if (reply.status == 429) throw Error("Mojang limits how often skins can change. Wait a minute and try again.");
  if (reply.status >= 200 && reply.status <= 299) {
    return context("unexpected profile reply", [&] { return record::read_json<Profile>(reply.body); });
  }
  throw Error(fmt::format("Mojang refused the change ({} {}){}", reply.status, http::reason_phrase(reply.status),
                          refusal_suffix(reply.body)));
}

asio::awaitable<Profile> get_profile(ProfileService service, std::string token) {
  co_return co_await send_checked(service, services_request(service, "GET", "/minecraft/profile", token));
}

asio::awaitable<Profile> upload_skin(ProfileService service, std::string token, std::string png,
                                     std::string variant) {
  const std::optional<PngSize> size = png_size(png);
  if (!size) throw Error("A skin must be a PNG image.");
  if (size->width != 64 || (size->height != 64 && size->height != 32)) {
    throw Error(fmt::format("A skin must be 64 by 64 pixels (or the old 64 by 32); this image is {} by {}.",
                            size->width, size->height));
  }
  // 128 random bits: the bytes of an image cannot hold the boundary by chance.
  const std::string boundary = "tarnwick-" + digest::to_hex(platform::random_bytes(16));
  std::string body;
  // With a 41-character boundary (9 letters and signs, 32 hex digits) and the word "classic", the
  // text around the image comes to 291 bytes, so the body is built without growing again.
  body.reserve(png.size() + 320);
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\n";
  body += variant == "slim" ? "slim" : "classic";
  body += "\r\n--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\n"
          "Content-Type: image/png\r\n\r\n";
  // The bytes go in raw, with no escaping, which is why the boundary must not occur in them.
  body += png;
  // The line break before the boundary belongs to the delimiter and not to the image; the two
  // dashes after it end the form.
  body += "\r\n--" + boundary + "--\r\n";

  http::Request r = services_request(service, "POST", "/minecraft/profile/skins", token);
  // The header gives the boundary without the two leading dashes that the delimiter lines in the
  // body add.
  r.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  r.body = std::move(body);
  co_return co_await send_checked(service, std::move(r));
}

asio::awaitable<Profile> fetch_current_skin(ProfileService service, std::string token, std::string url,
                                            std::string variant) {
  if (const auto at = url.find("http://"); at != std::string::npos) url.replace(at, 7, "https://");
  if (!url.starts_with("https://") || !url.starts_with(service.skin_textures + "/")) {
    throw Error("The current skin is not on Mojang's texture server.");
  }
  // Built by hand and not with `services_request`, so the player's token does not go to the
  // texture host.
  http::Request download;
  download.url = url;
  const http::Response reply = co_await service.client.send(std::move(download));
  // An error page must stop here, or `upload_skin` would blame the image for it.
  context("download the current skin", [&] { http::error_for_status(reply); });
  co_return co_await upload_skin(std::move(service), std::move(token), reply.body, std::move(variant));
}

asio::awaitable<Profile> put_profile_cape(ProfileService service, std::string token,
                                          std::optional<std::string> cape_id) {
  if (!cape_id) {
    co_return co_await send_checked(service,
                                    services_request(service, "DELETE", "/minecraft/profile/capes/active", token));
  }
  http::Request r = services_request(service, "PUT", "/minecraft/profile/capes/active", token);
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = record::to_text(nlohmann::json{{"capeId", *cape_id}});
  co_return co_await send_checked(service, std::move(r));
}

asio::awaitable<Profile> reset_profile_skin(ProfileService service, std::string token) {
  co_return co_await send_checked(service,
                                  services_request(service, "DELETE", "/minecraft/profile/skins/active", token));
}

std::string profile_reply_json(const Profile& profile) { return record::write_json(profile); }

nlohmann::json profile_skin_json(const ProfileSkin& skin) {
  // Each element is a pair that starts with a string, which makes nlohmann build an object here
  // and not an array.
  return {{"id", skin.id},
          {"state", skin.state},
          {"url", skin.url},
          {"variant", skin.variant},
          {"alias", text_or_null(skin.alias)}};
}

nlohmann::json profile_cape_json(const ProfileCape& cape) {
  return {{"id", cape.id}, {"state", cape.state}, {"url", cape.url}, {"alias", text_or_null(cape.alias)}};
}

nlohmann::json profile_json(const Profile& profile) {
  // Starting from an explicit array makes a profile without skins give `[]`; a default value would
  // give null.
  nlohmann::json skins = nlohmann::json::array();
  for (const auto& s : profile.skins) skins.push_back(profile_skin_json(s));
  nlohmann::json capes = nlohmann::json::array();
  for (const auto& c : profile.capes) capes.push_back(profile_cape_json(c));
  return {{"id", profile.id}, {"name", profile.name}, {"skins", std::move(skins)}, {"capes", std::move(capes)}};
}

}  // namespace tw::skins
