/*
 * Turns Microsoft tokens into an account through four requests in a fixed order, because each one
 * carries something taken from an earlier reply: the access token buys a user token and hash,
 * those lead to an XSTS token, that to a Minecraft token, and that to the profile. Each step is
 * sent through one helper that labels transport failures, then has its status checked, then its
 * reply read. Statuses with a meaning of their own are tested before the general check. The
 * renewal fetches new Microsoft tokens and enters the same chain.
 */
#include "auth/xbox.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "record/json_value.hpp"

namespace tw::auth {

namespace {

using nlohmann::json;

constexpr const char* kXblStep = "Xbox Live sign-in failed";
constexpr const char* kXstsStep = "Xbox Live (XSTS) sign-in failed";
constexpr const char* kLoginStep = "Minecraft sign-in failed";
constexpr const char* kProfileStep = "cannot read the Minecraft profile";

// The HTTP client's status error with the step's sentence over it.
[[noreturn]] void fail_step(const http::Response& response, std::string message) {
  // The status error is caught just long enough to gain the step's sentence. The throw at the end
  // covers a response that error_for_status lets through, so the function never returns.
  try {
    http::error_for_status(response);
  } catch (Error& e) {
    e.add_context(std::move(message));
    throw;
  }
  throw Error(std::move(message));
}

// 399 passes and 400 to 599 fail. A reply that passes without being a real success is stopped
// later, when its token or id is missing.
bool failed_status(const http::Response& r) { return r.status >= 400 && r.status <= 599; }

// Sends a step's request; a failure to send it or to read its reply says
// which step and which address, as its status failure says the step.
asio::awaitable<http::Response> send_step(const http::HttpClient& client, http::Request request, const char* step) {
  // Built before the send, because the request is moved away and the handler could no longer read
  // it.
  const std::string address = fmt::format("{} {}", request.method, request.url);
  try {
    co_return co_await client.send(std::move(request));
  } catch (Error& e) {
    // A cancellation travels on without added context. Otherwise the address goes on first, so
    // that the step's sentence ends up over it.
    if (e.kind() != ErrorKind::cancelled) e.add_context(address).add_context(step);
    throw;
  }
}

using record::member;
using record::text_member;

std::optional<std::uint64_t> whole_member(const json& v, std::string_view key) {
  const json* m = member(v, key);
  if (!m) return std::nullopt;
  // The JSON library stores parsed non-negative integers as unsigned; the signed branch serves
  // values built in code. 3600 is returned, while -1, 3600.5 and "3600" give nothing.
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

http::Request json_post(std::string url, const json& body, bool accept_json) {
  http::Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {{"Content-Type", "application/json"}};
  if (accept_json) r.headers.emplace_back("Accept", "application/json");
  r.body = record::to_text(body);  // compact, keys in byte order
  // The body carries a token, so a redirect may not take it off https.
  r.https_redirects_only = true;
  return r;
}

std::string https_skin(std::string url) {
  if (auto at = url.find("http://"); at != std::string::npos) url.replace(at, 7, "https://");
  return url;
}

std::optional<std::string> chosen_skin_url(const json& profile) {
  const json* skins = member(profile, "skins");
  if (!skins || !skins->is_array() || skins->empty()) return std::nullopt;
  // The first skin stands in when none is marked ACTIVE. If the chosen skin has no url, the others
  // are not tried and the account simply has no skin.
  const json* chosen = &(*skins)[0];
  for (const auto& s : *skins) {
    if (text_member(s, "state") == "ACTIVE") {
      chosen = &s;
      break;
    }
  }
  if (auto url = text_member(*chosen, "url")) return https_skin(*url);
  return std::nullopt;
}

}  // namespace

// The tokens are taken by value and live in the coroutine, but services and progress are
// references and must outlive the awaited call.
asio::awaitable<Account> sign_in_xbox_chain(const SignInServices& services, report::JobProgress& progress,
                                            MsTokens tokens) {
  const http::HttpClient& client = services.client;
  const http::Endpoints& ep = services.endpoints;

  report::set_job_stage(progress, "Signing in to Xbox Live");
  // The library turns a braced list into an object only when each element is a pair starting with
  // a string. One entry of another shape would make the whole level an array.
  json xbl_body = {{"Properties",
                    {{"AuthMethod", "RPS"},
                     {"RpsTicket", "d=" + tokens.access_token},
                     {"SiteName", std::string(kXboxSiteName)}}},
                   {"RelyingParty", std::string(kXboxRelyingParty)},
                   {"TokenType", "JWT"}};
  http::Response xbl =
      co_await send_step(client, json_post(ep.xbox_user + "/user/authenticate", xbl_body, true), kXblStep);
  if (failed_status(xbl)) fail_step(xbl, kXblStep);
  json xbl_reply = record::parse_json(xbl.body);
  auto user_token = text_member(xbl_reply, "Token");
  if (!user_token) throw Error("Xbox Live reply without a token");
  // The hash sits at DisplayClaims, xui, first element, uhs. A gap at any of these levels leaves
  // it unset and ends in the one error below.
  std::optional<std::string> user_hash;
  if (const json* claims = member(xbl_reply, "DisplayClaims")) {
    if (const json* xui = member(*claims, "xui"); xui && xui->is_array() && !xui->empty()) {
      user_hash = text_member((*xui)[0], "uhs");
    }
  }
  if (!user_hash) throw Error("Xbox Live reply without a user hash");

  json xsts_body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::array({*user_token})}}},
                    {"RelyingParty", std::string(kMinecraftRelyingParty)},
                    {"TokenType", "JWT"}};
  http::Response xsts =
      co_await send_step(client, json_post(ep.xsts + "/xsts/authorize", xsts_body, true), kXstsStep);
  // Must come before the general status check, which would also catch 401 and lose the code in the
  // body. Without a readable XErr the text is chosen for code 0.
  if (xsts.status == 401) {
    json refusal;
    try {
      refusal = record::parse_json(xsts.body);
    } catch (const std::exception&) {
      // An unreadable refusal is one without a code.
    }
    throw Error(xsts_error_text(whole_member(refusal, "XErr").value_or(0)));
  }
  if (failed_status(xsts)) fail_step(xsts, kXstsStep);
  auto xsts_token = text_member(record::parse_json(xsts.body), "Token");
  if (!xsts_token) throw Error("XSTS reply without a token");

  report::set_job_stage(progress, "Signing in to Minecraft");
  // Joins the hash from the first reply with the token from the second: hash h and token t give
  // "XBL3.0 x=h;t".
  json login_body = {{"identityToken", "XBL3.0 x=" + *user_hash + ";" + *xsts_token}};
  http::Response login = co_await send_step(
      client, json_post(ep.minecraft_services + "/authentication/login_with_xbox", login_body, false), kLoginStep);
  if (login.status == 403) {
    throw Error("Minecraft refused this app (403). The Tarnwick app may not be on Mojang's allow list yet.");
  }
  if (failed_status(login)) fail_step(login, kLoginStep);
  json login_reply = record::parse_json(login.body);
  auto mc_token = text_member(login_reply, "access_token");
  if (!mc_token) throw Error("Minecraft reply without a token");
  // A missing, negative or fractional lifetime counts as 86,400 s, one day.
  std::uint64_t expires_in = whole_member(login_reply, "expires_in").value_or(86'400);

  http::Request profile_request;
  profile_request.url = ep.minecraft_services + "/minecraft/profile";
  profile_request.headers = {{"Authorization", "Bearer " + *mc_token}};
  profile_request.https_redirects_only = true;
  http::Response profile = co_await send_step(client, std::move(profile_request), kProfileStep);
  if (profile.status == 404) {
    throw Error("This account has no Minecraft profile yet. Open the official launcher once to pick a name.");
  }
  if (failed_status(profile)) fail_step(profile, kProfileStep);
  json profile_reply = record::parse_json(profile.body);
  std::optional<std::string> skin_url = chosen_skin_url(profile_reply);
  auto id = text_member(profile_reply, "id");
  if (!id) throw Error("profile without id");
  auto name = text_member(profile_reply, "name");
  if (!name) throw Error("profile without name");

  // A clock before 1970 is raised to 0, since a negative value would turn into a huge unsigned
  // one.
  const std::uint64_t now = static_cast<std::uint64_t>(std::max<std::int64_t>(services.clock->unix_ms(), 0));
  // 86,400 s becomes 86,100 s, or 86,100,000 ms. A lifetime of 300 s or less becomes 0 instead of
  // wrapping, which sets the expiry to now.
  const std::uint64_t life_s = expires_in > 300 ? expires_in - 300 : 0;
  const std::uint64_t cap = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t life_ms = life_s > cap / 1000 ? cap : life_s * 1000;
  Account account;
  account.uuid = std::move(*id);
  account.name = std::move(*name);
  account.skin_url = std::move(skin_url);
  account.ms_refresh_token = std::move(tokens.refresh_token);
  account.mc_token = std::move(*mc_token);
  // Compares against the room left above now, so the sum is never formed when it would overflow;
  // the expiry then stays at the maximum.
  account.mc_expires_ms = life_ms > cap - now ? cap : now + life_ms;
  co_return account;
}

// Uses nothing of the stored account but its refresh token; id, name, skin and tokens are read
// anew.
asio::awaitable<Account> refresh_ms_account(const SignInServices& services, const Account& account) {
  MsTokens tokens;
  try {
    tokens = co_await request_ms_tokens(services.client, services.endpoints.microsoft_login,
                                        refresh_pairs(account.ms_refresh_token));
  } catch (Error& e) {
    e.add_context("Your Microsoft sign-in expired. Sign in again in Settings.");
    throw;
  }
  // The chain needs a progress object to write to. This one lives in the coroutine until the
  // awaited chain has ended, and its stages are shown to nobody.
  report::JobProgress unseen;
  co_return co_await sign_in_xbox_chain(services, unseen, std::move(tokens));
}

}  // namespace tw::auth
