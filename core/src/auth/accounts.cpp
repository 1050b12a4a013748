#include "auth/accounts.hpp"

#include <algorithm>

#include "async/acquire.hpp"
#include "async/await.hpp"
#include "async/semaphore.hpp"
#include "base/error.hpp"
#include "auth/microsoft.hpp"

namespace tw::auth {

namespace {

// One renewal per account at a time for the place's owner: a second caller
// waits and then finds the token the first one got, instead of spending the
// refresh token twice.
async::Semaphore& renewal_lock(const StorePlace& place, const std::string& uuid) {
  return place.locks.renewal_lock(accounts_path(place.data_dir), uuid);
}

std::uint64_t now_ms(const AccountServices& s) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(s.sign_in.clock->unix_ms(), 0));
}

bool usable(const Account& a, std::uint64_t now, std::uint64_t margin) { return now + margin < a.mc_expires_ms; }

std::optional<Account> copy_of(const StorePlace& place, const std::string& uuid) {
  return read_store(place, [&](const Store& s) -> std::optional<Account> {
    if (const Account* a = s.find(uuid)) return *a;
    return std::nullopt;
  });
}

// Renews the account unless its token has more than `margin` left by the time
// this caller's turn comes. Nothing when the account is gone, before or after
// the renewal; the store keeps `active` as it is.
asio::awaitable<std::optional<Account>> renew(const AccountServices& s, const std::string& uuid,
                                              std::uint64_t margin) {
  auto turn = co_await async::acquire(renewal_lock(s.store, uuid));
  std::optional<Account> current = copy_of(s.store, uuid);
  if (!current || usable(*current, now_ms(s), margin)) co_return current;
  Account fresh = co_await refresh_ms_account(s.sign_in, *current);
  bool listed = false;
  co_await async::run_blocking(*s.blocking, [&] {
    change_and_save(s.store, [&](Store& store) { return listed = store.replace(fresh); });
  });
  if (!listed) co_return std::nullopt;
  co_return fresh;
}

}  // namespace

asio::awaitable<std::optional<Account>> current_account_token(AccountServices services,
                                                             std::optional<std::string> uuid) {
  std::optional<Account> found = read_store(services.store, [&](const Store& s) -> std::optional<Account> {
    const Account* a = uuid ? s.find(*uuid) : s.active_account();
    if (a) return *a;
    return std::nullopt;
  });
  if (!found) co_return std::nullopt;
  if (usable(*found, now_ms(services), kRenewMarginMs)) co_return found;
  co_return co_await renew(services, found->uuid, kRenewMarginMs);
}

bool wants_start_refresh(const Store& store, std::int64_t now_ms) {
  const Account* a = store.active_account();
  return a && a->mc_expires_ms <= static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0)) + kStartRefreshMarginMs;
}

asio::awaitable<void> refresh_account_task(AccountServices services) {
  try {
    std::optional<std::string> uuid = read_store(services.store, [](const Store& s) -> std::optional<std::string> {
      if (const Account* a = s.active_account()) return a->uuid;
      return std::nullopt;
    });
    if (uuid) co_await renew(services, *uuid, kStartRefreshMarginMs);
  } catch (const std::exception&) {
    // Silent: the next use of the account tries again.
  }
}

asio::awaitable<Account> browser_sign_in(BrowserSignIn sign_in, std::shared_ptr<report::JobProgress> progress) {
  const AccountServices& services = sign_in.services;
  auto listener = SignInListener::open(co_await asio::this_coro::executor);
  struct Close {
    std::shared_ptr<SignInListener>& l;
    ~Close() { l->close(); }
  } close_listener{listener};

  const std::string redirect_uri = fmt::format("http://localhost:{}", listener->port());
  const std::string verifier = random_url_token(48);
  const std::string state = random_url_token(16);
  const std::string url = build_authorize_url(services.sign_in.endpoints.microsoft_login,
                                              authorize_pairs(redirect_uri, code_challenge(verifier), state));

  report::set_job_stage(*progress, "Waiting for you to sign in in your browser");
  try {
    sign_in.opener->open_url(url);
  } catch (const std::exception& e) {
    if (!sign_in.link_as_stage) throw make_error("cannot open the browser: {}", error_text(e));
    // No browser of its own (a machine without a desktop, the page served
    // to a browser): the page shows the address to open, and the wait is
    // the same. The address carries no secret; the PKCE verifier stays here.
    report::set_job_stage_with_link(*progress, std::string(kOpenSignInLink) + url, std::string(url));
  }
  std::string code = co_await listener->wait_for_code(state, sign_in.limits);

  report::set_job_stage(*progress, "Signing in to Microsoft");
  MsTokens tokens = co_await request_ms_tokens(services.sign_in.client, services.sign_in.endpoints.microsoft_login,
                                               code_exchange_pairs(code, redirect_uri, verifier));
  Account account = co_await sign_in_xbox_chain(services.sign_in, *progress, std::move(tokens));
  listener->close();

  co_await async::run_blocking(*services.blocking, [&] {
    change_and_save(services.store, [&](Store& s) {
      s.upsert(account);
      return true;
    });
  });
  co_return account;
}

asio::awaitable<SignInResult> browser_sign_in_task(BrowserSignIn sign_in, std::shared_ptr<report::JobProgress> progress) {
  Account account = co_await browser_sign_in(std::move(sign_in), std::move(progress));
  co_return SignInResult{account.name};
}

}  // namespace tw::auth
