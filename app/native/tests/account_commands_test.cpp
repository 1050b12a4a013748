/*
 * Drives the account commands as the page would, against fake sign-in services and a temporary
 * data directory. A call goes through the command table to the App's in-memory store, and the
 * tests compare the reply, the recorded task events and the accounts file loaded back from disk.
 * Sign-in replies at once with a job id, so its outcome is read from events. The store and
 * endpoints belong to the App, so a test picks its opener first and seeds accounts after.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <future>

#include "commands/accounts/accounts.hpp"
#include "commands/accounts/commands.hpp"
#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "auth/store.hpp"
#include "base/clock.hpp"
#include "http/client.hpp"
#include "platform/seal.hpp"
#include "command_calls.hpp"
#include "support/env.hpp"
#include "support/fake_sign_in.hpp"
#include "support/fixtures.hpp"
#include "support/recording_sink.hpp"

namespace fs = std::filesystem;
using namespace tw::app;
using namespace std::chrono_literals;

namespace {

class RefusingOpener final : public tw::platform::Opener {
 public:
  void open_url(const std::string&) override { throw tw::Error("no browser here"); }
};

// Inherits `dir` from the base, which is constructed first, so `config` can point XDG_CONFIG_HOME
// below it before any App exists.
struct AccountCommands : tw::test::CommandState {
  tw::test::FakeSignInServices fake;
  tw::test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};

  AccountCommands() {
    use_opener(tw::platform::refusing_opener());
    register_account_commands(table);
  }

  // A fresh state whose desktop opener is `opener`.
  void use_opener(std::shared_ptr<tw::platform::Opener> opener) {
    start({.data = dir / "data", .web = tw::test::web_client(), .services = tw::test::with_opener(std::move(opener))});
    // Set again on each new App; `start` replaces the old one along with its endpoints and account
    // store.
    app->endpoints = fake.endpoints();
  }

  fs::path file() const { return tw::auth::accounts_path(dir / "data"); }
  tw::auth::Store on_disk() const { return tw::auth::load_accounts(dir / "data", dir / "config" / "tarnwick"); }

  // Fills the store in memory and writes nothing, so accounts.dat appears only once a command or
  // refresh saves. The expiry of 1 ms after the epoch is long past.
  void seed(std::vector<std::string> uuids, std::optional<std::string> active) {
    auto s = std::make_shared<tw::auth::Store>();
    for (auto& u : uuids) s->accounts.push_back({u, "P-" + u, std::nullopt, "r-" + u, "m-" + u, 1});
    s->active = std::move(active);
    app->account_store.set(s);
  }

  // Polls for up to 10 s (500 rounds of 20 ms) and skips the events of other jobs. On a timeout it
  // returns a marker text, which the caller's comparison then shows as the mismatch.
  std::string done_payload(const std::string& id) {
    for (int i = 0; i < 500; ++i) {
      for (auto& e : sink.named("task-done"))
        if (tw::record::parse_json(e.payload)["id"] == id) return e.payload;
      std::this_thread::sleep_for(20ms);
    }
    return "no task-done";
  }
};

}  // namespace

TEST_F(AccountCommands, AddAccountSignsInThroughTheBrowserAndListsTheAccount) {
  EXPECT_EQ(call("list_accounts").json, "[]");
  use_opener(std::make_shared<tw::test::BrowserOpener>());
  auto [ok, id_json, failure] = call("add_account");
  ASSERT_TRUE(ok) << id_json;
  std::string id = tw::record::parse_json(id_json).get<std::string>();
  EXPECT_TRUE(id.starts_with("task-")) << id;
  // The payload is compared as text, so the key order counts: id, label, ok, result.
  EXPECT_EQ(done_payload(id), R"({"id":")" + id +
                                  R"(","label":"Signing in with Microsoft","ok":true,"result":{"account":"Alex"}})");

  EXPECT_EQ(call("list_accounts").json,
            R"([{"uuid":"0af1c3d2e4","name":"Alex","skin_url":"https://textures.example/s1","active":true}])");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string raw = tw::test::read_file(file());
  // None of these strings may be readable in the file, yet loading it below must give the refresh
  // token back.
  for (std::string plain : {"0af1c3d2e4", "ms-refresh-1", "mc-token"}) EXPECT_EQ(raw.find(plain), std::string::npos);
  EXPECT_EQ(on_disk().accounts.at(0).ms_refresh_token, "ms-refresh-1");
}

TEST_F(AccountCommands, TwoQuickSignInsAreTwoJobsAndAFailureEndsInTaskDone) {
  // The user cancels in the browser, each time.
  use_opener(std::make_shared<tw::test::BrowserOpener>(false, "none&error=access_denied"));
  // The second sign-in is asked for without waiting for the first to end, so both jobs may be
  // under way together.
  std::string a = tw::record::parse_json(call("add_account").json).get<std::string>();
  std::string b = tw::record::parse_json(call("add_account").json).get<std::string>();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b})
    EXPECT_EQ(done_payload(id), R"({"error":"Sign-in was cancelled.","id":")" + id +
                                    R"(","label":"Signing in with Microsoft","ok":false})");
}

// Without a browser of its own, the job's progress carries the link to open.
TEST_F(AccountCommands, WithoutABrowserTheProgressCarriesTheSignInLink) {
  use_opener(std::make_shared<RefusingOpener>());
  EXPECT_FALSE(tw::record::parse_json(call("add_account").json).get<std::string>().empty());
  bool seen = false;
  // The link comes from a background job, so the events are polled for up to 4 s.
  for (int i = 0; i < 400 && !seen; ++i) {
    for (const auto& e : sink.named("task-progress"))
      if (e.payload.find("Open this link in your browser to sign in: http") != std::string::npos) seen = true;
    if (!seen) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen);
}

TEST_F(AccountCommands, ChoosingTheActiveAccount) {
  seed({"a", "b", "c"}, "b");
  EXPECT_EQ(call("set_active_account", R"({"uuid":"c"})").json, "null");
  EXPECT_EQ(on_disk().active, "c");
  EXPECT_EQ(call("set_active_account", R"({"uuid":"c"})").json, "null");  // the same again is fine

  auto before = tw::test::read_file(file());
  // Ids must match exactly: "C" differs from a seeded id in case alone, "a-" by one trailing
  // character.
  for (std::string unknown : {R"({"uuid":"C"})", R"({"uuid":"a-"})"}) {
    const auto r = call("set_active_account", unknown);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, R"("That account is no longer signed in.")");
  }
  EXPECT_EQ(tw::test::read_file(file()), before);

  // Null clears the choice but keeps all three accounts, now each with active false.
  EXPECT_EQ(call("set_active_account", R"({"uuid":null})").json, "null");
  EXPECT_EQ(call("list_accounts").json,
            R"([{"uuid":"a","name":"P-a","skin_url":null,"active":false},)"
            R"({"uuid":"b","name":"P-b","skin_url":null,"active":false},)"
            R"({"uuid":"c","name":"P-c","skin_url":null,"active":false}])");
  EXPECT_FALSE(on_disk().active);
  EXPECT_EQ(call("set_active_account", "{}").json, "null");  // absent reads as null

  auto bad = call("set_active_account", R"({"uuid":5})");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.json.starts_with(R"("invalid args `uuid` for command `set_active_account`: )")) << bad.json;
}

// The save lock is the App's: while one App saves accounts.dat (its lock
// held here), a second App in the same process saves its own change.
TEST_F(AccountCommands, ASaveUnderWayInOneAppHoldsUpNoOtherApp) {
  seed({"a", "b"}, "a");
  // Keeps the first App and its locks alive while `use_opener` builds a second one on the same
  // data directory.
  std::unique_ptr<tw::app::App> earlier = std::move(app);
  use_opener(tw::platform::refusing_opener());
  seed({"a", "b"}, "a");
  std::unique_lock held(earlier->account_locks.save_lock(file()));
  // Runs on its own thread so that the wait can be bounded while this thread holds the first App's
  // lock.
  auto answer = std::async(std::launch::async, [&] { return call("set_active_account", R"({"uuid":"b"})"); });
  const bool replied = answer.wait_for(20s) == std::future_status::ready;
  // Released before the assertion: a failing one returns from the test, and the async future's
  // destructor waits for the call, which might itself be waiting for this lock.
  held.unlock();
  ASSERT_TRUE(replied) << "the second App's save waited for the first App's lock";
  const auto r = answer.get();
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_EQ(on_disk().active, "b");
}

TEST_F(AccountCommands, RemovingAccounts) {
  seed({"a", "b", "c"}, "b");
  // With "b" gone, the first account left, "a", becomes active. Removing "c" next leaves that
  // choice alone.
  EXPECT_EQ(call("remove_account", R"({"uuid":"b"})").json, "null");  // the active one
  EXPECT_EQ(on_disk().active, "a");
  EXPECT_EQ(call("remove_account", R"({"uuid":"c"})").json, "null");  // not active
  EXPECT_EQ(on_disk().active, "a");

  fs::remove(file());
  EXPECT_EQ(call("remove_account", R"({"uuid":"zzz"})").json, "null");  // nothing removed, still saved
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(call("remove_account", R"({"uuid":"a"})").json, "null");
  EXPECT_EQ(call("list_accounts").json, "[]");
  EXPECT_FALSE(on_disk().active);

  // Unlike `set_active_account`, where a missing uuid reads as null, removal refuses to run
  // without one.
  auto missing = call("remove_account", "{}");
  EXPECT_EQ(missing.json,
            R"("invalid args `uuid` for command `remove_account`: command remove_account missing required key uuid")");
}

// The accounts shown are the ones the next start finds: a change that could
// not be saved is not made.
TEST_F(AccountCommands, AFailedSaveIsTheReplyAndChangesNothing) {
  seed({"a", "b"}, "a");
  // A directory with something in it now stands at the file's path, and a file cannot be renamed
  // over that.
  fs::create_directories(file() / "blocked");  // accounts.dat cannot be replaced
  auto r = call("set_active_account", R"({"uuid":"b"})");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.json.starts_with(R"("cannot save accounts: )")) << r.json;
  EXPECT_EQ(call("list_accounts").json,
            R"([{"uuid":"a","name":"P-a","skin_url":null,"active":true},{"uuid":"b","name":"P-b","skin_url":null,"active":false}])");
}

// The limit is 21'600'000 ms. Seven hours left (25'200'000) must cause no request; the second case
// sits one minute below the limit, at 5 h 59 min.
TEST_F(AccountCommands, StartUpRefreshRunsAtSixHoursLeftNotSeven) {
  const auto now = static_cast<std::uint64_t>(tw::system_clock().unix_ms());
  seed({"0af1c3d2e4"}, "0af1c3d2e4");
  app->account_store.with([&](auto& s) { s->accounts[0].mc_expires_ms = now + 25'200'000; });  // 7 h
  start_account_refresh({*app, handle});
  // Gives a wrongly started refresh time to reach the fake server before the count is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fake.server.request_count(), 0u);

  app->account_store.with([&](auto& s) { s->accounts[0].mc_expires_ms = now + 21'600'000 - 60'000; });
  start_account_refresh({*app, handle});
  ASSERT_TRUE(fake.server.wait_for_requests(5));
  // The save may follow the last request, so the file is awaited for up to 5 s. Seeding wrote
  // none, so its presence means the refresh saved.
  for (int i = 0; i < 250 && !fs::exists(file()); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(on_disk().accounts.at(0).ms_refresh_token, "ms-refresh-1");
  EXPECT_EQ(on_disk().active, "0af1c3d2e4");
}
