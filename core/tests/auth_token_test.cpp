/*
 * Runs the account token lookup and the start-up refresh against a fake sign-in server, a bench
 * clock and a store held in memory. A typical test fills the store with set_store, asks for a
 * token, then checks the returned account, the store and the requests the server saw. Tests that
 * need a renewal in flight hold the token endpoint, wait for the first request, act, and then open
 * the gate.
 */
#include <gtest/gtest.h>

#include <future>

#include "auth/accounts.hpp"
#include "support/fake_sign_in.hpp"
#include "support/run_awaitable.hpp"
#include "base/error.hpp"

using namespace tw::auth;
using namespace std::chrono_literals;
using tw::test::Reply;

namespace {

constexpr const char* kUuid = "0af1c3d2e4";  // the id the fake profile gives
constexpr const char* kTokenPath = "/consumers/oauth2/v2.0/token";

struct AuthToken : ::testing::Test, tw::test::AccountsBench {
  std::uint64_t now() { return static_cast<std::uint64_t>(clock.unix_ms()); }

  // The tokens and the name are markers: an account that still shows old-mc or Old was not
  // renewed, as the fake service answers with other values.
  Account stored(std::string uuid, std::uint64_t expires_ms, std::string name = "Old") {
    return Account{std::move(uuid), std::move(name), std::nullopt, "stored-refresh", "old-mc", expires_ms};
  }

  // Returns at once, so a test can act while the renewal is under way. An exception thrown in the
  // coroutine comes out of the future's get().
  template <class T>
  std::future<T> start(asio::awaitable<T> a) {
    return asio::co_spawn(runtime.executor(), std::move(a), asio::use_future);
  }
  std::optional<Account> lookup(std::optional<std::string> uuid) {
    return tw::test::run_awaitable(runtime, current_account_token(services, std::move(uuid)));
  }

  // Holds the token endpoint until `release`.
  std::promise<void> gate;
  // Call it once per test, as a promise gives out its future only once. The shared future lets
  // several requests wait on one gate, and later ones pass at once. The 10 s limit keeps a test
  // that fails before opening the gate from blocking the server for good.
  void hold_token_endpoint() {
    auto opened = gate.get_future().share();
    fake.server.route("POST", kTokenPath, [opened](const tw::test::RecordedRequest&) {
      opened.wait_for(10s);
      return Reply::text(R"({"access_token":"a","refresh_token":"new-refresh"})");
    });
  }
};

}  // namespace

TEST_F(AuthToken, RenewsOnlyWithinFiveMinutesOfTheEnd) {
  struct Case {
    std::uint64_t left_ms;
    bool renewed;
  };
  // The limit is inclusive: 300'000 ms is exactly five minutes and renews, one millisecond more
  // does not. This relies on the bench clock standing still between now() and the lookup.
  for (auto c : {Case{300'000, true}, Case{300'001, false}, Case{0, true}, Case{86'000'000, false}}) {
    Store s;
    s.upsert(stored(kUuid, now() + c.left_ms));
    set_store(s);
    fake.server.clear_requests();
    std::optional<Account> a = lookup(std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mc_token, c.renewed ? "mc-token" : "old-mc") << c.left_ms;
    EXPECT_EQ(fake.server.request_count(), c.renewed ? 5u : 0u) << c.left_ms;
    EXPECT_EQ(store().accounts.at(0).mc_token, a->mc_token);
  }
  // The renewal was saved: the new refresh token replaced the spent one.
  EXPECT_EQ(load_accounts(dir / "data", dir / "keys").accounts.at(0).ms_refresh_token.rfind("ms-refresh-", 0), 0u);
}

TEST_F(AuthToken, WhoIsLookedUp) {
  Store s;
  s.upsert(stored("a", now() + 86'000'000));
  s.active = "not-listed";
  set_store(s);
  EXPECT_FALSE(lookup(std::nullopt));        // the active uuid is not in the list
  EXPECT_FALSE(lookup(std::string("b")));   // an unknown uuid, also with an active account
  EXPECT_FALSE(lookup(std::string("A")));   // byte for byte
  EXPECT_EQ(lookup(std::string("a"))->uuid, "a");
  EXPECT_EQ(fake.server.request_count(), 0u);
  EXPECT_FALSE(wants_start_refresh(s, clock.unix_ms()));
}

TEST_F(AuthToken, RenewingAnotherAccountKeepsTheActiveOneAndThePlace) {
  Store s;
  s.upsert(stored(kUuid, now()));
  // The last upsert becomes active, so kUuid is at place 0, due for renewal and not active.
  s.upsert(stored("other", now() + 86'000'000));
  set_store(s);
  std::optional<Account> a = lookup(std::string(kUuid));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "Alex");  // the name the profile has now
  Store after = store();
  EXPECT_EQ(after.active, "other");
  EXPECT_EQ(after.accounts.at(0).uuid, kUuid);
  EXPECT_EQ(after.accounts.at(0).name, "Alex");
}

TEST_F(AuthToken, AnAccountRemovedDuringItsRenewalStaysRemoved) {
  Store s;
  s.upsert(stored(kUuid, now()));
  set_store(s);
  hold_token_endpoint();
  auto pending = start(current_account_token(services, std::nullopt));
  // The removal must come after the renewal has picked its account; any earlier, the lookup would
  // find nobody and prove nothing.
  ASSERT_TRUE(fake.server.wait_for_requests(1));
  {
    std::lock_guard lock(mu);
    memory.remove(kUuid);
  }
  gate.set_value();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  // The token grant succeeded, but there is no entry left to replace, so the caller gets nothing
  // and the account is not put back.
  EXPECT_FALSE(pending.get());
  EXPECT_TRUE(store().accounts.empty());
  EXPECT_FALSE(store().active);
}

TEST_F(AuthToken, OneRenewalAtATimePerAccount) {
  Store s;
  s.upsert(stored(kUuid, now()));
  set_store(s);
  hold_token_endpoint();
  auto first = start(current_account_token(services, std::nullopt));
  auto second = start(current_account_token(services, std::string(kUuid)));
  ASSERT_TRUE(fake.server.wait_for_requests(1));
  std::this_thread::sleep_for(100ms);  // room for a second grant, if one were sent
  gate.set_value();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get()->ms_refresh_token, "new-refresh");
  EXPECT_EQ(second.get()->ms_refresh_token, "new-refresh");
  EXPECT_EQ(fake.requests_to(kTokenPath).size(), 1u);
}

TEST_F(AuthToken, AFailedRenewalReportsAndChangesNothing) {
  Store s;
  s.upsert(stored(kUuid, now()));
  set_store(s);
  fake.server.route("POST", kTokenPath, Reply::text(R"({"error":"invalid_grant","error_description":"x"})", 400));
  try {
    lookup(std::nullopt);
    ADD_FAILURE();
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "Your Microsoft sign-in expired. Sign in again in Settings.: Microsoft sign-in refused "
                        "(invalid_grant): x");
  }
  EXPECT_EQ(store().accounts.at(0).mc_token, "old-mc");
  // set_store fills memory alone, so a file here would mean that the failed renewal had saved.
  EXPECT_FALSE(std::filesystem::exists(accounts_path(dir / "data")));
}

TEST_F(AuthToken, StartUpRefreshFromSixHoursLeft) {
  Store s;
  s.upsert(stored(kUuid, now() + 21'600'000));
  EXPECT_TRUE(wants_start_refresh(s, clock.unix_ms()));
  s.accounts[0].mc_expires_ms = now() + 25'200'000;  // 7 h
  EXPECT_FALSE(wants_start_refresh(s, clock.unix_ms()));
  s.accounts[0].mc_expires_ms = 0;
  EXPECT_TRUE(wants_start_refresh(s, clock.unix_ms()));
  // Without an active account there is nobody to refresh, even though the token has run out.
  s.active.reset();
  EXPECT_FALSE(wants_start_refresh(s, clock.unix_ms()));
}

TEST_F(AuthToken, StartUpRefreshKeepsTheActiveChoiceAndFailsWithoutATrace) {
  Store s;
  s.upsert(stored("other", now() + 86'000'000));
  // Upserted last, so active and at place 1. With six hours left an ordinary lookup would send
  // nothing, but the start-up refresh does.
  s.upsert(stored(kUuid, now() + 21'600'000));
  set_store(s);
  hold_token_endpoint();
  auto task = start(refresh_account_task(services));
  ASSERT_TRUE(fake.server.wait_for_requests(1));
  {
    std::lock_guard lock(mu);
    memory.active = "other";  // the user switched meanwhile
  }
  gate.set_value();
  ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
  task.get();
  EXPECT_EQ(store().active, "other");
  EXPECT_EQ(store().accounts.at(1).ms_refresh_token, "new-refresh");

  auto before = tw::test::read_file(accounts_path(dir / "data"));
  {
    std::lock_guard lock(mu);
    memory.active = kUuid;
    memory.accounts[1].mc_expires_ms = 0;
  }
  // Replaces the held route, whose gate is open by now and would answer with success.
  fake.server.route("POST", kTokenPath, Reply::text("{}", 500));
  auto failing = start(refresh_account_task(services));
  ASSERT_EQ(failing.wait_for(10s), std::future_status::ready);
  EXPECT_NO_THROW(failing.get());
  EXPECT_EQ(store().accounts.at(1).mc_expires_ms, 0u);
  EXPECT_EQ(tw::test::read_file(accounts_path(dir / "data")), before);
}
