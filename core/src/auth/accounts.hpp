#pragma once
// Account work of the running launcher: the browser sign-in job, the one
// token lookup that the launch, the in-game link and the skin commands use
// (renewing a token that is about to run out), and the start-up renewal.
// Renewals of one account never overlap, and a renewal never brings back an
// account the user removed meanwhile or changes which account is active.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "auth/redirect.hpp"
#include "auth/store.hpp"
#include "auth/xbox.hpp"
#include "platform/opener.hpp"
#include "record/record.hpp"
#include "report/progress.hpp"

namespace tw::auth {

// A token closer than this to its end is renewed before use.
inline constexpr std::uint64_t kRenewMarginMs = 300'000;
// At start-up the active account is renewed when its token ends this soon.
inline constexpr std::uint64_t kStartRefreshMarginMs = 21'600'000;

struct AccountServices {
  SignInServices sign_in;
  StorePlace store;
  asio::thread_pool* blocking = nullptr;  // for sealing and writing the file
};

// The account with `uuid`, or the active one without a uuid, with a usable
// game token (a copy); renewed first when at most five minutes are left.
// Nothing when there is no such account (also when it was removed while it
// was being renewed). Throws the renewal's or the save's error.
asio::awaitable<std::optional<Account>> current_account_token(AccountServices services,
                                                             std::optional<std::string> uuid);

// True when the start-up renewal should run for this freshly loaded store.
bool wants_start_refresh(const Store& store, std::int64_t now_ms);

// The start-up renewal of the active account; reports nothing, ever.
asio::awaitable<void> refresh_account_task(AccountServices services);

struct SignInResult {
  std::string account;  // the player name
};
TW_RECORD(SignInResult, TW_REQ(account))

// The job's stage when the launcher could not open a browser itself,
// followed by the sign-in address for the user to open.
inline constexpr std::string_view kOpenSignInLink = "Open this link in your browser to sign in: ";

struct BrowserSignIn {
  AccountServices services;
  std::shared_ptr<platform::Opener> opener = platform::refusing_opener();
  RedirectLimits limits;
  // With a browser that cannot be opened, show the address as the job's
  // stage and wait as usual; without it (nobody reads the stages, as in the
  // in-game client's request) end at once with "cannot open the browser: {}".
  bool link_as_stage = true;
};

// The browser sign-in: loopback listener, PKCE authorize request in the
// browser, code exchange, the Xbox and Minecraft chain, then the account
// stored as the active one and saved; the new account (a copy).
asio::awaitable<Account> browser_sign_in(BrowserSignIn sign_in, std::shared_ptr<report::JobProgress> progress);
// The sign-in job: the browser sign-in, reporting its stages.
asio::awaitable<SignInResult> browser_sign_in_task(BrowserSignIn sign_in, std::shared_ptr<report::JobProgress> progress);

}  // namespace tw::auth
