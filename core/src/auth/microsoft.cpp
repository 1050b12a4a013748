/*
 * Builds the address and forms for Microsoft's OAuth sign-in and trades a code or a refresh token
 * for tokens. A sign-in first goes through code_challenge, authorize_pairs and
 * build_authorize_url; the code that comes back goes through code_exchange_pairs into
 * request_ms_tokens, and a renewal gets there through refresh_pairs. The code exchange has to
 * repeat the redirect_uri of the authorize address and carry the verifier behind its challenge, or
 * the service refuses it. No state is kept between calls.
 */
#include "auth/microsoft.hpp"

#include "auth/client_id.hpp"  // generated from the build setting
#include "auth/store.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "record/json_value.hpp"

namespace tw::auth {

const std::string_view kMicrosoftClientId = TW_MICROSOFT_CLIENT_ID;

namespace {
constexpr std::string_view kTenantPath = "/consumers/oauth2/v2.0";

// Drops a carriage return only when a line feed followed it: "bad code\r\nTrace" gives "bad code",
// while a text without a line feed comes back whole.
std::string first_line(std::string_view s) {
  std::string_view line = s.substr(0, s.find('\n'));
  if (line.size() != s.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}
}  // namespace

std::string code_challenge(std::string_view verifier) {
  return base64_url(digest::of(digest::Algorithm::sha256, verifier));
}

std::string build_authorize_url(std::string_view login_base, const FormPairs& pairs) {
  return std::string(login_base) + std::string(kTenantPath) + "/authorize?" + text::form_encode(pairs);
}

FormPairs authorize_pairs(std::string_view redirect_uri, std::string_view challenge, std::string_view state) {
  return {{"client_id", std::string(kMicrosoftClientId)},
          {"response_type", "code"},
          {"redirect_uri", std::string(redirect_uri)},
          {"response_mode", "query"},
          {"scope", std::string(kMicrosoftScope)},
          {"code_challenge", std::string(challenge)},
          {"code_challenge_method", "S256"},
          {"state", std::string(state)},
          {"prompt", "select_account"}};
}

FormPairs code_exchange_pairs(std::string_view code, std::string_view redirect_uri, std::string_view verifier) {
  return {{"grant_type", "authorization_code"},
          {"client_id", std::string(kMicrosoftClientId)},
          {"code", std::string(code)},
          {"redirect_uri", std::string(redirect_uri)},
          {"code_verifier", std::string(verifier)},
          {"scope", std::string(kMicrosoftScope)}};
}

FormPairs refresh_pairs(std::string_view refresh_token) {
  return {{"grant_type", "refresh_token"},
          {"client_id", std::string(kMicrosoftClientId)},
          {"refresh_token", std::string(refresh_token)},
          {"scope", std::string(kMicrosoftScope)}};
}

// The suspended coroutine owns login_base and form because they are taken by value; client is a
// reference and has to outlive the await.
asio::awaitable<MsTokens> request_ms_tokens(const http::HttpClient& client, std::string login_base, FormPairs form) {
  http::Request request;
  request.method = "POST";
  request.url = login_base + std::string(kTenantPath) + "/token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = text::form_encode(form);
  request.https_redirects_only = true;
  http::Response response;
  try {
    response = co_await client.send(std::move(request));
  } catch (Error& e) {
    // A reply that arrived but whose body could not be read is a bad reply,
    // not an unreachable service.
    e.add_context(failed_in_reply(e) ? "unexpected reply from Microsoft sign-in" : "cannot reach Microsoft sign-in");
    throw;
  }
  // Parsed before the status is looked at, so a 502 with an HTML body counts as an unexpected
  // reply and not as a refusal.
  nlohmann::json reply =
      context("unexpected reply from Microsoft sign-in", [&] { return record::parse_json(response.body); });
  if (response.status >= 200 && response.status <= 299) co_return record::read_json<MsTokens>(response.body);
  // Gives nothing when the reply is no object or the member is missing or not a string, so a
  // refusal of another JSON shape still gets a sentence, with "error" as its code.
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  throw Error(fmt::format("Microsoft sign-in refused ({}): {}", text_member("error").value_or("error"),
                          first_line(text_member("error_description").value_or(""))));
}

}  // namespace tw::auth
