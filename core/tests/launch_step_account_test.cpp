// The account step: the player is the active account, renewed through the
// sign-in services when its token is due, else the settings' offline name;
// with nobody signed in the services are never asked for.

#include "launch/step_account.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "auth/accounts.hpp"
#include "auth/store.hpp"
#include "base/clock.hpp"
#include "http/client.hpp"
#include "support/fake_http.hpp"
#include "support/fake_sign_in.hpp"
#include "support/fixtures.hpp"
#include "support/run_to_end.hpp"

namespace tw::launch {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUuid = "0af1c3d2e4";  // the fake profile's id

// The id is a name-based UUID written without dashes; the 3 that opens its third group, 3141, is
// the version digit. The same name therefore gives the same id on every launch.
TEST(LaunchPlayer, OfflineIdIsTheGamesOwnNameBasedId) {
  const LaunchAccount a = offline_account("Notch");
  EXPECT_EQ(a.name, "Notch");
  EXPECT_EQ(a.uuid, "b50ad385829d3141a2167e7d7539ba7f");
  EXPECT_EQ(a.access_token, "0");
}

TEST(LaunchStepAccount, ActiveAccountRenewedWhenDueElseTheOfflinePlayer) {
  // Read from the same system clock that the sign-in services get below, so the expiry offsets in
  // the table mean the same to both.
  const auto now = static_cast<std::uint64_t>(system_clock().unix_ms());
  struct Case {
    const char* name;
    bool store;
    bool active;
    std::uint64_t expires_ms;
    bool sign_in_fails;
    std::string want_error;
    LaunchAccount want;
    int want_services;  // how often the sign-in services were asked for
    std::size_t want_renewals;  // token requests at the sign-in fake
  };
  const LaunchAccount offline = offline_account("Zed");
  // 86'400'000 ms is 24 hours, so that token is used as stored. 60'000 ms is one minute: not yet
  // expired, but already due, so it is renewed. The stored "Steve" and "mc-live" then give way to
  // "Alex" and "mc-token", which shows that the player comes from the renewal's answer.
  const std::vector<Case> cases = {
      {"no account store", false, false, 0, false, "", offline, 0, 0},
      {"nobody active", true, false, 0, false, "", offline, 0, 0},
      {"token good for a day", true, true, now + 86'400'000, false, "", {"Steve", kUuid, "mc-live"}, 1, 0},
      {"token due", true, true, now + 60'000, false, "", {"Alex", kUuid, "mc-token"}, 1, 1},
      {"renewal refused", true, true, 0, true, "Your Microsoft sign-in expired. Sign in again in Settings.", {}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeSignInServices fake;
    // `invalid_grant` with status 400 is how OAuth reports a refresh token that is no longer
    // accepted.
    if (c.sign_in_fails)
      fake.server.route("POST", "/consumers/oauth2/v2.0/token", test::Reply::text(R"({"error":"invalid_grant"})", 400));
    test::TempDir dir;
    async::Runtime runtime{2, 1};
    // Stays a null pointer in the case without a store, which the step has to take as nobody
    // signed in.
    Guarded<std::shared_ptr<auth::Store>> accounts;
    if (c.store) {
      auto store = std::make_shared<auth::Store>();
      store->accounts.push_back({kUuid, "Steve", std::nullopt, "ms-refresh", "mc-live", c.expires_ms});
      if (c.active) store->active = kUuid;
      accounts.set(store);
    }
    Guarded<files::Settings> settings;
    // Set in every case, so the signed-in rows also show that an active account wins over the
    // offline name.
    settings.with([](files::Settings& s) { s.offline_name = "Zed"; });

    int asked = 0;
    auth::AccountLocks account_locks;
    AccountStep step;
    step.accounts = &accounts;
    // A factory rather than ready-made services, so that each request for them can be counted. The
    // callback inside changes the store under the guard's lock and dereferences the pointer, so it
    // needs a store to be present.
    step.sign_in = [&] {
      ++asked;
      auth::StorePlace place{[&](const std::function<void(auth::Store&)>& f) {
                               accounts.with([&](std::shared_ptr<auth::Store>& s) { f(*s); });
                             },
                             dir / "data", dir / "keys", account_locks};
      return auth::AccountServices{{http::http_client(), fake.endpoints(), &system_clock()}, place,
                                   &runtime.blocking()};
    };

    LaunchAccount got;
    // `run_to_end` hands back only the error text, so the player leaves the coroutine through
    // `got`, which keeps its default values if the step throws.
    auto run = [&]() -> asio::awaitable<void> { got = co_await step.player(settings); };
    const std::string error = test::run_to_end(runtime, run(), 20s);
    EXPECT_EQ(error.rfind(c.want_error, 0), 0u) << error;
    if (c.want_error.empty()) {
      EXPECT_EQ(got.name, c.want.name);
      EXPECT_EQ(got.uuid, c.want.uuid);
      EXPECT_EQ(got.access_token, c.want.access_token);
    }
    EXPECT_EQ(asked, c.want_services);
    // Asking for the services is not the same as renewing: the token good for a day asks for them
    // once and sends no token request.
    EXPECT_EQ(fake.requests_to("/consumers/oauth2/v2.0/token").size(), c.want_renewals);
    // A refused renewal leaves the account active; the player is told to sign in again but is not
    // signed out.
    EXPECT_EQ(step.active_uuid(), c.active ? kUuid : "");
  }
}

}  // namespace
}  // namespace tw::launch
