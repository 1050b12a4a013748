#pragma once
// The Microsoft identity platform side of the sign-in: the launcher's public
// application id, the authorize address with PKCE, and the token request
// that turns an authorization code or a refresh token into `MsTokens` (a
// redirect of it to an address other than https fails it).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "http/client.hpp"
#include "record/record.hpp"

namespace tw::auth {

// The launcher's application (client) id registered with the Microsoft
// identity platform. A public identifier of the application, not a secret;
// packagers choose it with the build setting TW_MICROSOFT_CLIENT_ID.
extern const std::string_view kMicrosoftClientId;
inline constexpr std::string_view kMicrosoftScope = "XboxLive.signin offline_access";

// Never stored: the access token feeds the Xbox step, the refresh token
// becomes the account's.
struct MsTokens {
  std::string access_token;
  std::string refresh_token;
};
TW_RECORD(MsTokens, TW_REQ(access_token), TW_REQ(refresh_token))

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The PKCE S256 challenge of a verifier: Base64url(SHA-256(verifier)).
std::string code_challenge(std::string_view verifier);

// The consumers tenant's authorize address below `login_base` with the
// pairs form-encoded in their order.
std::string build_authorize_url(std::string_view login_base, const FormPairs& pairs);

// The nine authorize pairs and the six code-exchange pairs, in order.
FormPairs authorize_pairs(std::string_view redirect_uri, std::string_view challenge, std::string_view state);
FormPairs code_exchange_pairs(std::string_view code, std::string_view redirect_uri, std::string_view verifier);
FormPairs refresh_pairs(std::string_view refresh_token);

// Posts the form to the consumers tenant's token endpoint. Errors: "cannot
// reach Microsoft sign-in" (not sent, or no reply), "unexpected reply from
// Microsoft sign-in" (a body that cannot be read or is not JSON), "Microsoft
// sign-in refused ({}): {}" (a failure status), the JSON reader's text for a
// success without both tokens.
asio::awaitable<MsTokens> request_ms_tokens(const http::HttpClient& client, std::string login_base, FormPairs form);


}  // namespace tw::auth
