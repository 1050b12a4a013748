/*
 * Runs the Microsoft sign-in steps against a local fake of the services, checking what is sent and
 * what is said on failure. The fixture hands one set of services (HTTP client, endpoints, manual
 * clock) to the code under test. The steps are the token request, the Xbox user, XSTS, the
 * Minecraft login and the profile, and tokens from one reply go into the next request. Tests steer
 * a run by changing the fake's routes, its faults or the endpoints beforehand, then read back the
 * recorded requests or the error text. Such changes last within a test, so their order matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "auth/microsoft.hpp"
#include "auth/xbox.hpp"
#include "support/fake_sign_in.hpp"
#include "base/error.hpp"
#include "support/clock.hpp"
#include "support/run_awaitable.hpp"

using namespace tw::auth;
using tw::test::FakeSignInServices;
using tw::test::Reply;
using tw::test::run_awaitable;

namespace {

// The member order matters: services is built from fake.endpoints() and the address of clock, so
// both must exist before it and outlive it. The clock starts at a fixed time, which makes the
// expiry times exact numbers in the checks.
struct AuthChain : ::testing::Test {
  tw::async::Runtime runtime{2, 1};
  FakeSignInServices fake;
  tw::test::ManualClock clock{1'717'200'000'000};
  SignInServices services{tw::http::http_client(), fake.endpoints(), &clock};

  // Starts at the Xbox user step with fixed Microsoft tokens, so the token endpoint plays no part.
  // Blocks until the coroutine has ended and lets its tw::Error through to the caller.
  Account chain() {
    tw::report::JobProgress progress;
    return run_awaitable(runtime, sign_in_xbox_chain(services, progress, MsTokens{"ms-access", "ms-refresh"}));
  }

  // Turns a run into its error text. A run that succeeds gives "no error", which matches none of
  // the expected texts, so an unexpected success fails the comparison instead of passing
  // unnoticed.
  std::string chain_error() {
    try {
      chain();
    } catch (const tw::Error& e) {
      return e.text();
    }
    return "no error";
  }
};

}  // namespace

TEST_F(AuthChain, BuildsTheAccountFromSortedCompactRequests) {
  tw::report::JobProgress progress;
  Account a = run_awaitable(runtime, sign_in_xbox_chain(services, progress, MsTokens{"ms-access", "ms-refresh"}));
  EXPECT_EQ(a.uuid, "0af1c3d2e4");
  EXPECT_EQ(a.name, "Alex");
  EXPECT_EQ(a.skin_url, "https://textures.example/s1");
  EXPECT_EQ(a.ms_refresh_token, "ms-refresh");
  EXPECT_EQ(a.mc_token, "mc-token");
  // The expiry is the clock's time plus the token's lifetime less five minutes: for one day,
  // 86'400'000 - 300'000 = 86'100'000 ms.
  EXPECT_EQ(a.mc_expires_ms, 1'717'200'000'000u + 86'100'000u);
  EXPECT_EQ(progress.stage(), "Signing in to Minecraft");

  auto xbl = fake.requests_to("/user/authenticate").at(0);
  // Bodies are compared as whole strings, so the sorted keys and the missing spaces count as much
  // as the values do.
  EXPECT_EQ(xbl.body,
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-access","SiteName":"user.auth.xboxlive.com"},)"
            R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
  EXPECT_EQ(xbl.header("Accept"), "application/json");
  EXPECT_EQ(xbl.header("Content-Type"), "application/json");
  auto xsts = fake.requests_to("/xsts/authorize").at(0);
  // The token from the user step's reply is passed on as the single entry of UserTokens.
  EXPECT_EQ(xsts.body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token"]},)"
                       R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
  EXPECT_EQ(xsts.header("Accept"), "application/json");
  auto login = fake.requests_to("/authentication/login_with_xbox").at(0);
  EXPECT_EQ(login.body, R"({"identityToken":"XBL3.0 x=hash-1;xsts-token"})");  // the user token's hash
  EXPECT_EQ(login.header("Content-Type"), "application/json");
  EXPECT_EQ(fake.requests_to("/minecraft/profile").at(0).header("Authorization"), "Bearer mc-token");
}

TEST_F(AuthChain, RefusalsAndOddRepliesGiveTheirSentences) {
  struct Case {
    std::string name;
    std::function<void(FakeSignInServices&)> setup;
    std::string text;  // the whole error text, or its start when `prefix`
    bool prefix = false;
  };
  // A 401 from XSTS is read as a refusal: a known XErr gets its own sentence, and a body that is
  // not JSON or holds a negative number falls back to XErr 0. Other error statuses are reported as
  // a failed step with the HTTP status in the text.
  const std::vector<Case> cases = {
      {"xsts 401 with XErr",
       [](auto& f) {
         // 2148916233 is larger than 2147483647, so the code cannot be held in a signed 32-bit
         // integer.
         f.server.route("POST", "/xsts/authorize",
                        Reply::text(R"({"Identity":"0","XErr":2148916233,"Message":""})", 401));
       },
       "This Microsoft account has no Xbox profile. Sign in once on the Xbox website or the Minecraft website, then try again."},
      {"xsts 401 not JSON", [](auto& f) { f.server.route("POST", "/xsts/authorize", Reply::text("<html>", 401)); },
       "Xbox Live refused the sign-in (XErr 0)."},
      {"xsts 401 negative XErr",
       [](auto& f) { f.server.route("POST", "/xsts/authorize", Reply::text(R"({"XErr":-5})", 401)); },
       "Xbox Live refused the sign-in (XErr 0)."},
      {"xsts 500", [](auto& f) { f.server.route("POST", "/xsts/authorize", Reply::text("", 500)); },
       "Xbox Live (XSTS) sign-in failed: HTTP status server error (500", true},
      {"xsts 200 not JSON", [](auto& f) { f.server.route("POST", "/xsts/authorize", Reply::text("<html>")); },
       "expected value", true},
      {"xsts without token", [](auto& f) { f.server.route("POST", "/xsts/authorize", Reply::text("{}")); },
       "XSTS reply without a token"},
      {"xbox 400", [](auto& f) { f.server.route("POST", "/user/authenticate", Reply::text("", 400)); },
       "Xbox Live sign-in failed: HTTP status client error (400", true},
      {"xbox empty xui",
       [](auto& f) {
         // The token is present here, so the error must come from the hash: an empty xui list
         // counts as no hash.
         f.server.route("POST", "/user/authenticate", Reply::text(R"({"Token":"t","DisplayClaims":{"xui":[]}})"));
       },
       "Xbox Live reply without a user hash"},
      {"xbox without token",
       [](auto& f) {
         // The reverse of the case before: the hash is there and the token is not.
         f.server.route("POST", "/user/authenticate", Reply::text(R"({"DisplayClaims":{"xui":[{"uhs":"h"}]}})"));
       },
       "Xbox Live reply without a token"},
      {"login 403",
       [](auto& f) { f.server.route("POST", "/authentication/login_with_xbox", Reply::text("", 403)); },
       "Minecraft refused this app (403). The Tarnwick app may not be on Mojang's allow list yet."},
      {"login 500",
       [](auto& f) { f.server.route("POST", "/authentication/login_with_xbox", Reply::text("", 500)); },
       "Minecraft sign-in failed: HTTP status server error (500", true},
      {"login without token",
       [](auto& f) {
         // A number where the token string belongs is treated like a missing token, with the same
         // sentence.
         f.server.route("POST", "/authentication/login_with_xbox", Reply::text(R"({"access_token":5})"));
       },
       "Minecraft reply without a token"},
      {"profile 404", [](auto& f) { f.profile("", 404); },
       "This account has no Minecraft profile yet. Open the official launcher once to pick a name."},
      {"profile 500", [](auto& f) { f.profile("", 500); }, "cannot read the Minecraft profile: HTTP status", true},
      {"profile without id", [](auto& f) { f.profile(R"({"name":"Alex"})"); }, "profile without id"},
      {"profile without name", [](auto& f) { f.profile(R"({"id":"u","skins":7})"); }, "profile without name"},
  };
  for (const auto& c : cases) {
    // Back to the standard replies first, since the previous case's override would otherwise still
    // stop the chain: after "xbox 400", for instance, no later step would be reached.
    fake.defaults();
    c.setup(fake);
    std::string text = chain_error();
    // The status texts among the prefix cases break off inside a bracket, as in "(500", and leave
    // the rest of the message unchecked. The other texts must match to the last character.
    if (c.prefix)
      EXPECT_TRUE(text.starts_with(c.text)) << c.name << ": " << text;
    else
      EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST_F(AuthChain, SkinChoiceAndTokenLifetime) {
  struct Case {
    // Raw JSON for the profile's skins value, spliced in as it stands, so a case can give a list
    // or, like "none", a value of another type.
    std::string skins;
    std::string login;
    std::optional<std::string> skin;
    std::uint64_t life_ms;
  };
  const std::vector<Case> cases = {
      {R"([{"state":"INACTIVE","url":"http://a/1"},{"state":"ACTIVE","url":"https://a/2"}])",
       R"({"access_token":"m"})", "https://a/2", 86'100'000},
      {R"([{"url":"http://a/http://b"}])", R"({"access_token":"m","expires_in":120})", "https://a/http://b", 0},
      {R"([])", R"({"access_token":"m","expires_in":"3600"})", std::nullopt, 86'100'000},
      {R"([{"state":"ACTIVE"}])", R"({"access_token":"m","expires_in":3600})", std::nullopt, 3'300'000},
      {R"("none")", R"({"access_token":"m","expires_in":-4})", std::nullopt, 86'100'000},
  };
  for (const auto& c : cases) {
    // Both varied replies are replaced on every pass, so the cases need no reset between them.
    fake.profile(R"({"id":"u","name":"n","skins":)" + c.skins + "}");
    fake.server.route("POST", "/authentication/login_with_xbox", Reply::text(c.login));
    Account a = chain();
    EXPECT_EQ(a.skin_url, c.skin) << c.skins;
    EXPECT_EQ(a.mc_expires_ms, 1'717'200'000'000u + c.life_ms) << c.login;
  }
}

TEST_F(AuthChain, TokenRequestReplies) {
  // Reads services by reference at the time of the call, so a later change of microsoft_login also
  // applies to this helper.
  auto error_of = [&](Reply reply) -> std::string {
    fake.server.route("POST", "/consumers/oauth2/v2.0/token", reply);
    try {
      run_awaitable(runtime,
                    request_ms_tokens(services.client, services.endpoints.microsoft_login, refresh_pairs("r")));
    } catch (const tw::Error& e) {
      return e.text();
    }
    return "no error";
  };
  // The description is cut at its first line break, so the trace line does not reach the user.
  EXPECT_EQ(error_of(Reply::text(R"({"error":"invalid_grant","error_description":"AADSTS70000: gone.\r\nTrace: 1"})",
                                 400)),
            "Microsoft sign-in refused (invalid_grant): AADSTS70000: gone.");
  // With neither field in the reply, the word "error" stands in for the code and the description
  // is empty, which leaves the space at the end.
  EXPECT_EQ(error_of(Reply::text("{}", 400)), "Microsoft sign-in refused (error): ");
  EXPECT_TRUE(error_of(Reply::text("<html>busy</html>", 503)).starts_with("unexpected reply from Microsoft sign-in: "));
  // A successful status is not enough: the reply must also carry a refresh token.
  EXPECT_TRUE(error_of(Reply::text(R"({"access_token":"a"})")).starts_with("missing field `refresh_token`"));

  // With no server on this port the connection fails before there is any reply, so the route that
  // error_of sets has no effect and the text changes to "cannot reach".
  services.endpoints.microsoft_login = "http://127.0.0.1:1";
  EXPECT_TRUE(error_of(Reply::text("{}")).starts_with("cannot reach Microsoft sign-in: "));

  // A reply whose body breaks off arrived: it is a bad reply, not an
  // unreachable service.
  auto cut = std::make_unique<tw::test::FakeHttpServer>();
  cut->route("POST", "/consumers/oauth2/v2.0/token", Reply::text(std::string(1000, ' ')));
  cut->fault("POST", "/consumers/oauth2/v2.0/token", tw::test::Fault::stall(10));
  services.endpoints.microsoft_login = cut->base_url();
  // Spawned with a future instead of run_awaitable, because this thread must stay free to destroy
  // the server while the request is in flight.
  auto pending = asio::co_spawn(
      runtime.executor(), request_ms_tokens(services.client, services.endpoints.microsoft_login, refresh_pairs("r")),
      asio::use_future);
  // Destroying the server before the request has arrived could make the connection itself fail,
  // which is the unreachable case above and not this one.
  ASSERT_TRUE(cut->wait_for_requests(1));
  cut.reset();  // 10 of 1000 bytes sent, then the connection ends
  // The bounded wait comes first because get() on an unfinished request would block the whole test
  // run.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  try {
    pending.get();
    ADD_FAILURE() << "no error";
  } catch (const tw::Error& e) {
    EXPECT_TRUE(e.text().starts_with("unexpected reply from Microsoft sign-in: ")) << e.text();
  }
}

TEST_F(AuthChain, RefreshSendsTheGrantAndCarriesTheNewRefreshToken) {
  // The stored values differ from the fake's replies, so a refreshed account can be told from a
  // copied one: "Old" must become "Alex" and "stored-refresh" must become "ms-refresh-1".
  Account old{"0af1c3d2e4", "Old", std::nullopt, "stored-refresh", "old-mc", 1};
  Account fresh = run_awaitable(runtime, refresh_ms_account(services, old));
  EXPECT_EQ(fresh.ms_refresh_token, "ms-refresh-1");
  EXPECT_EQ(fresh.name, "Alex");
  auto grant = fake.requests_to("/consumers/oauth2/v2.0/token").at(0);
  EXPECT_EQ(grant.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(grant.body, "grant_type=refresh_token&client_id=" + std::string(TW_EXPECTED_MICROSOFT_CLIENT_ID) +
                            "&refresh_token=stored-refresh&scope=XboxLive.signin+offline_access");

  // A refused grant puts the advice to sign in again before the original text. The reply has no
  // description, hence the empty end after the colon.
  fake.server.route("POST", "/consumers/oauth2/v2.0/token", Reply::text(R"({"error":"invalid_grant"})", 400));
  try {
    run_awaitable(runtime, refresh_ms_account(services, old));
    ADD_FAILURE();
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "Your Microsoft sign-in expired. Sign in again in Settings.: Microsoft sign-in refused "
                        "(invalid_grant): ");
  }
  // The grant now succeeds and the profile step fails. Its sentence must arrive without the advice
  // about an expired sign-in.
  fake.server.route("POST", "/consumers/oauth2/v2.0/token", Reply::text(R"({"access_token":"a","refresh_token":"b"})"));
  fake.profile("", 404);
  try {
    run_awaitable(runtime, refresh_ms_account(services, old));
    ADD_FAILURE();
  } catch (const tw::Error& e) {
    EXPECT_EQ(e.text(), "This account has no Minecraft profile yet. Open the official launcher once to pick a name.");
  }
}

// Tokens travel only over https: a sign-in step whose https address
// redirects to a plain one is refused before the plain server hears of it.
TEST_F(AuthChain, EveryStepRefusesARedirectThatLeavesHttps) {
  tw::test::FakeHttpsServer front;
  auto redirect = [&](const std::string& method, const std::string& path) {
    // Status 307 keeps the method and body, so a client that followed it would repeat the POST,
    // tokens included, to the plain address.
    front.route(method, path, Reply::redirect(fake.server.url(path), 307));
  };
  redirect("POST", "/consumers/oauth2/v2.0/token");
  redirect("POST", "/user/authenticate");
  redirect("POST", "/xsts/authorize");
  redirect("GET", "/minecraft/profile");
  tw::http::ClientOptions options;
  // Without the front's certificate authority the TLS handshake would fail, and no redirect would
  // ever be seen.
  options.extra_ca_file = front.ca_file();
  services.client = tw::http::http_client(options);
  auto refused = [&](const std::string& error, const std::string& path) {
    return error.find("refused a redirect to " + fake.server.url(path) + ": only https is allowed") !=
           std::string::npos;
  };

  try {
    run_awaitable(runtime, request_ms_tokens(services.client, front.base_url(), refresh_pairs("r")));
    ADD_FAILURE() << "no error";
  } catch (const tw::Error& e) {
    EXPECT_TRUE(refused(e.text(), "/consumers/oauth2/v2.0/token")) << e.text();
  }
  EXPECT_TRUE(fake.requests_to("/consumers/oauth2/v2.0/token").empty());

  // The chain's steps in turn on the https front, the others on the plain fake.
  struct Case {
    std::string tw::http::Endpoints::*endpoint;
    // Login and profile share minecraft_services, so moving that endpoint moves both. The login
    // case makes login redirect; the profile case needs login to succeed on the front, or the
    // chain would stop before asking for the profile.
    bool login_redirects;
    std::string path;
  };
  const Case cases[] = {
      {&tw::http::Endpoints::xbox_user, false, "/user/authenticate"},
      {&tw::http::Endpoints::xsts, false, "/xsts/authorize"},
      {&tw::http::Endpoints::minecraft_services, true, "/authentication/login_with_xbox"},
      {&tw::http::Endpoints::minecraft_services, false, "/minecraft/profile"},
  };
  for (const Case& c : cases) {
    if (c.login_redirects) {
      redirect("POST", "/authentication/login_with_xbox");
    } else {
      front.route("POST", "/authentication/login_with_xbox",
                  Reply::text(R"({"access_token":"mc-token","expires_in":86400})"));
    }
    // Undoes the previous case's move, which would otherwise stop the chain at the earlier step.
    // Plain endpoints work with this client too: what it refuses is a redirect from https to http.
    services.endpoints = fake.endpoints();
    services.endpoints.*c.endpoint = front.base_url();
    // Comparing with the count from before the run keeps the check independent of requests that
    // earlier cases left in the fake.
    const std::size_t before = fake.requests_to(c.path).size();
    const std::string error = chain_error();
    EXPECT_TRUE(refused(error, c.path)) << error;
    EXPECT_EQ(fake.requests_to(c.path).size(), before) << c.path;
  }
}

// A step whose request cannot be sent, or whose reply breaks off, says which
// step and which address, as its refusals say the step.
TEST_F(AuthChain, ATransportFailureNamesItsStepAndAddress) {
  struct Case {
    std::string method;
    std::string path;
    std::string step;
  };
  const Case cases[] = {
      {"POST", "/user/authenticate", "Xbox Live sign-in failed"},
      {"POST", "/xsts/authorize", "Xbox Live (XSTS) sign-in failed"},
      {"POST", "/authentication/login_with_xbox", "Minecraft sign-in failed"},
      {"GET", "/minecraft/profile", "cannot read the Minecraft profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fake.server.fault(c.method, c.path, tw::test::Fault::close());
    const std::string error = chain_error();
    // Cleared before the next case, which needs this step to succeed in order to reach its own.
    fake.server.clear_fault(c.method, c.path);
    // The expected start is the step, then method and address, then a colon before the cause:
    // "Xbox Live sign-in failed: POST ", the fake's address for /user/authenticate, and ": ".
    EXPECT_TRUE(error.starts_with(c.step + ": " + c.method + " " + fake.server.url(c.path) + ": ")) << error;
  }
}
