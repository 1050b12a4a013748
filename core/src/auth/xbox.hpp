#pragma once
// The chain from Microsoft tokens to a launcher account: Xbox Live user
// token, XSTS token for the Minecraft services, Minecraft login and profile.
// Also the renewal of a stored account from its refresh token. Stores
// nothing: callers put the result into the account store. Tokens travel
// only over https: a redirect to any other address fails the step.

#include <string_view>

#include <asio/awaitable.hpp>

#include "auth/microsoft.hpp"
#include "auth/store.hpp"
#include "base/clock.hpp"
#include "http/client.hpp"
#include "http/endpoints.hpp"
#include "report/progress.hpp"

namespace tw::auth {

// Build settings of the chain: identifiers the services expect in bodies,
// not addresses the launcher connects to.
inline constexpr std::string_view kXboxSiteName = "user.auth.xboxlive.com";
inline constexpr std::string_view kXboxRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view kMinecraftRelyingParty = "rp://api.minecraftservices.com/";

// What the chain and the renewal talk to.
struct SignInServices {
  http::HttpClient client;
  http::Endpoints endpoints;
  const Clock* clock = &system_clock();
};

// Runs the chain, setting the stages "Signing in to Xbox Live" and "Signing
// in to Minecraft" on `progress`. The account's expiry is the profile read's
// time plus the token's lifetime less 300 s.
asio::awaitable<Account> sign_in_xbox_chain(const SignInServices& services, report::JobProgress& progress,
                                            MsTokens tokens);

// A fresh account from the stored refresh token (which the call spends).
// A failed token request reads "Your Microsoft sign-in expired. Sign in again
// in Settings." over its cause; chain failures pass unchanged.
asio::awaitable<Account> refresh_ms_account(const SignInServices& services, const Account& account);

}  // namespace tw::auth
