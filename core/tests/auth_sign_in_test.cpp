/*
 * Runs the whole browser sign-in job, from opening the authorize address to the saved account
 * file, with openers that stand in for the browser. sign_in() waits for the job and returns its
 * result or error together with the last stage and link. Tests then compare the opened address
 * with the token request the fake recorded, and look at the accounts in memory and on disk. Where
 * the user has to act while the job runs, the job is spawned with a future instead, so the test
 * thread can play that part.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>
#include <mutex>
#include <thread>

#include "async/runtime.hpp"
#include "auth/accounts.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "support/clock.hpp"
#include "support/fake_sign_in.hpp"
#include "support/fixtures.hpp"
#include "support/run_awaitable.hpp"

namespace fs = std::filesystem;
using namespace tw::auth;
using namespace std::chrono_literals;
using tw::test::BrowserOpener;
using tw::test::FakeSignInServices;
using tw::test::Reply;

namespace {

class SilentOpener final : public tw::platform::Opener {
 public:
  void open_url(const std::string& url) override { last = url; }
  std::string last;
};

// Throws as a system without a browser would, which makes the job show the link in its stage.
class FailingOpener final : public tw::platform::Opener {
 public:
  void open_url(const std::string&) override { throw tw::Error("no handler for https"); }
};

struct AuthSignIn : ::testing::Test, tw::test::AccountsBench {

  struct Outcome {
    std::optional<SignInResult> result;
    std::string error;
    std::string stage;
    std::string link;
  };
  // The stage and link are read after the job has ended, on success and on failure, so tests can
  // check what the user was left looking at.
  Outcome sign_in(std::shared_ptr<tw::platform::Opener> opener, RedirectLimits limits = {.wait = 10s, .read = 5s}) {
    auto progress = std::make_shared<tw::report::JobProgress>();
    try {
      SignInResult result =
          tw::test::run_awaitable(runtime, browser_sign_in_task({services, opener, limits}, progress));
      return {std::move(result), "", progress->stage(), progress->stage_and_link().link};
    } catch (const tw::Error& e) {
      return {std::nullopt, e.text(), progress->stage(), progress->stage_and_link().link};
    }
  }
};

// The expected code challenge: the SHA-256 digest of the verifier's text in base64url form. Its 32
// bytes give 43 characters without padding.
std::string sha256_url(const std::string& s) {
  return base64_url(tw::digest::of(tw::digest::Algorithm::sha256, s));
}

// Keeps the order and any repeats, so comparing with a list also checks the order of the
// parameters.
std::vector<std::string> keys_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  for (auto& p : pairs) out.push_back(p.first);
  return out;
}

}  // namespace

TEST_F(AuthSignIn, SignsInOverEitherLoopbackAndStoresTheAccountSealed) {
  for (bool v6 : {false, true}) {
    // Without this the second pass would still see the first one's token request, and the count of
    // one below would fail.
    fake.server.clear_requests();
    auto browser = std::make_shared<BrowserOpener>(v6);
    Outcome o = sign_in(browser);
    ASSERT_TRUE(o.result) << (v6 ? "[::1]: " : "127.0.0.1: ") << o.error;
    EXPECT_EQ(tw::record::write_json(*o.result), R"({"account":"Alex"})");
    EXPECT_EQ(o.stage, "Signing in to Minecraft");

    const std::string url = browser->urls().at(0);
    EXPECT_TRUE(url.starts_with(fake.server.base_url() + "/consumers/oauth2/v2.0/authorize?client_id=")) << url;
    auto authorize = tw::test::form_pairs(url.substr(url.find('?') + 1));
    // Fixes the positions that the checks below index: 0 is client_id, 2 redirect_uri, 5
    // code_challenge and 7 state.
    EXPECT_EQ(keys_of(authorize),
              (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "response_mode", "scope",
                                        "code_challenge", "code_challenge_method", "state", "prompt"}));
    EXPECT_NE(url.find("&redirect_uri=http%3A%2F%2Flocalhost%3A"), std::string::npos);
    EXPECT_NE(url.find("&scope=XboxLive.signin+offline_access&"), std::string::npos);
    EXPECT_EQ(authorize[7].second.size(), 22u);

    auto grants = fake.requests_to("/consumers/oauth2/v2.0/token");
    ASSERT_EQ(grants.size(), 1u);
    auto form = tw::test::form_pairs(grants[0].body);
    EXPECT_EQ(keys_of(form), (std::vector<std::string>{"grant_type", "client_id", "code", "redirect_uri",
                                                       "code_verifier", "scope"}));
    EXPECT_EQ(form[0].second, "authorization_code");
    // The application id is the build setting, in both requests.
    EXPECT_EQ(authorize[0].second, TW_EXPECTED_MICROSOFT_CLIENT_ID);
    EXPECT_EQ(form[1].second, TW_EXPECTED_MICROSOFT_CLIENT_ID);
    EXPECT_EQ(form[2].second, "the-code");
    EXPECT_EQ(form[3].second, authorize[2].second);  // the same redirect address
    const std::string& verifier = form[4].second;
    EXPECT_EQ(verifier.size(), 64u);
    // The address carries the hash and the token request the verifier itself, so the two must
    // belong together for the code to be redeemed.
    EXPECT_EQ(authorize[5].second, sha256_url(verifier));
    EXPECT_EQ(authorize[5].second.size(), 43u);
  }

  // Signing in twice with one account keeps one entry, active.
  EXPECT_EQ(memory.accounts.size(), 1u);
  // Both passes return the same uuid, so the second one updates the entry instead of adding
  // another.
  EXPECT_EQ(memory.active, "0af1c3d2e4");
  const fs::path file = accounts_path(dir / "data");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the file; group and others have no access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Searches the raw bytes for values known to be in the account; finding one would mean it was
  // written unencrypted.
  std::string raw = tw::test::read_file(file);
  for (std::string plain : {"0af1c3d2e4", "ms-refresh", "mc-token", "Alex"})
    EXPECT_EQ(raw.find(plain), std::string::npos) << plain;
  // Loading with the same key folder shows that the sealed file can be opened again.
  EXPECT_EQ(load_accounts(dir / "data", dir / "keys").active, "0af1c3d2e4");
}

TEST_F(AuthSignIn, ANewAccountIsAppendedAndMadeActive) {
  // Puts an account in first, so the test can tell appending from replacing and see the active one
  // change.
  memory.upsert(Account{"first", "First", std::nullopt, "r", "m", 1});
  fake.profile(R"({"id":"second","name":"Second"})");
  ASSERT_TRUE(sign_in(std::make_shared<BrowserOpener>()).result);
  ASSERT_EQ(memory.accounts.size(), 2u);
  EXPECT_EQ(memory.accounts[1].uuid, "second");
  EXPECT_EQ(memory.active, "second");
}

// Without a browser of its own the launcher shows the address in the job's
// stage; the user opens it elsewhere and the sign-in goes on as usual.
TEST_F(AuthSignIn, WithoutABrowserTheStageShowsTheLinkAndTheSignInGoesOn) {
  auto progress = std::make_shared<tw::report::JobProgress>();
  // Spawned rather than awaited, because this thread has to read the stage and open the link while
  // the job is waiting.
  auto f = asio::co_spawn(runtime.executor(),
                          browser_sign_in_task({services, std::make_shared<FailingOpener>(), {.wait = 10s, .read = 5s}},
                                               progress),
                          asio::use_future);
  std::string stage;
  // Looks for at most 400 x 10 ms, about 4 s, which leaves time within the job's 10 s wait to open
  // the link.
  for (int i = 0; i < 400 && !stage.starts_with(kOpenSignInLink); ++i) {
    std::this_thread::sleep_for(10ms);
    stage = progress->stage();
  }
  ASSERT_TRUE(stage.starts_with(kOpenSignInLink)) << stage;
  // The stage is the fixed prefix directly followed by the address, so cutting off the prefix
  // leaves the address.
  const std::string url = stage.substr(kOpenSignInLink.size());
  EXPECT_TRUE(url.starts_with(fake.server.base_url() + "/consumers/oauth2/v2.0/authorize?client_id=")) << url;
  // The address also goes with the stage on its own, for the page to link.
  const auto with_link = progress->stage_and_link();
  EXPECT_EQ(with_link.stage, stage);
  EXPECT_EQ(with_link.link, url);
  BrowserOpener elsewhere;
  elsewhere.open_url(url);
  // Stops the test if the job hangs, since get() would otherwise block.
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(tw::record::write_json(f.get()), R"({"account":"Alex"})");
}

TEST_F(AuthSignIn, FailuresEndTheJobWithTheirTexts) {
  // No browser and nobody opening the link: the wait's limit ends it.
  Outcome o = sign_in(std::make_shared<FailingOpener>(), {.wait = 200ms, .read = 100ms});
  EXPECT_EQ(o.error, "Sign-in timed out after 5 minutes. Try again.");
  EXPECT_TRUE(o.stage.starts_with(kOpenSignInLink)) << o.stage;
  EXPECT_EQ(std::string(kOpenSignInLink) + o.link, o.stage);

  // Nothing comes back: the limit passes, the stage stays, the port is freed.
  auto silent = std::make_shared<SilentOpener>();
  o = sign_in(silent, {.wait = 200ms, .read = 100ms});
  EXPECT_EQ(o.error, "Sign-in timed out after 5 minutes. Try again.");
  EXPECT_EQ(o.stage, "Waiting for you to sign in in your browser");
  EXPECT_EQ(o.link, "");
  // Puts the query of the opened address behind "/?", so redirect_query can decode it and give
  // back the redirect address.
  auto query = redirect_query("/?" + silent->last.substr(silent->last.find('?') + 1));
  auto port = static_cast<std::uint16_t>(std::stoi(query["redirect_uri"].substr(17)));
  bool refused = false;
  // Tries for about 2 s, as the port may be released slightly after the job has reported its
  // error.
  for (int i = 0; i < 200 && !refused; ++i) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::address_v4::loopback(), port}, ec);
    refused = ec == asio::error::connection_refused;
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);

  // The browser part succeeds here and the token reply is incomplete, so the failure comes after
  // the redirect; no account may be left in memory.
  fake.server.route("POST", "/consumers/oauth2/v2.0/token", Reply::text(R"({"access_token":"a"})"));
  o = sign_in(std::make_shared<BrowserOpener>());
  EXPECT_TRUE(o.error.starts_with("missing field `refresh_token`")) << o.error;
  EXPECT_TRUE(memory.accounts.empty());
}

// An account that could not be saved is not signed in: shown as active, it
// would be gone after the next start.
TEST_F(AuthSignIn, AFailedSaveFailsTheJobAndSignsNoOneIn) {
  // A plain file where the key folder belongs makes saving fail after every sign-in step has
  // succeeded.
  tw::test::write_file(dir / "keys", "not a folder");
  Outcome o = sign_in(std::make_shared<BrowserOpener>());
  EXPECT_TRUE(o.error.starts_with("Linux could not encrypt the account file: ")) << o.error;
  EXPECT_FALSE(memory.active);
  EXPECT_TRUE(memory.accounts.empty());
}
