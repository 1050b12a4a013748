// The fake server's faults and log are what other tests rely on to tell a
// client's fault from the server's; these check they behave as documented.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/fake_http.hpp"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

// Both limits are finite, so a server that never answers gives an empty result that
// ASSERT_TRUE(res) reports, rather than a test that hangs.
httplib::Client client_for(const FakeHttpServer& server) {
  httplib::Client cli("127.0.0.1", server.port());
  cli.set_connection_timeout(5s);
  cli.set_read_timeout(5s);
  return cli;
}

TEST(FakeHttpServer, LogsMethodTargetHeadersAndBody) {
  FakeHttpServer server;
  server.route("POST", "/submit", Reply::text("ok", 201));
  auto cli = client_for(server);

  auto res = cli.Post("/submit?a=1&b=%20", {{"X-Probe", "yes"}}, "payload", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "ok");

  auto log = server.requests();
  // This must stop the test on a mismatch, since log[0] on an empty log is undefined behaviour.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  // The target keeps the query as sent, with %20 still encoded, while the path ends before the
  // question mark.
  EXPECT_EQ(log[0].target, "/submit?a=1&b=%20");
  EXPECT_EQ(log[0].path, "/submit");
  // Sent as X-Probe and looked up in lower case, so the lookup must not depend on the case the
  // client used.
  EXPECT_EQ(log[0].header("x-probe"), "yes");
  EXPECT_EQ(log[0].body, "payload");
}

TEST(FakeHttpServer, ExactPathBeatsPrefixAndLongerPrefixBeatsShorter) {
  FakeHttpServer server;
  // The shorter prefix is registered first and the exact route after both, so a server that took
  // the first match would answer "short" for /files/deep/b and /files/deep/exact and fail here.
  server.route_prefix("GET", "/files/", Reply::text("short"));
  server.route_prefix("GET", "/files/deep/", Reply::text("long"));
  server.route("GET", "/files/deep/exact", Reply::text("exact"));
  server.route("GET", "/echo", [](const RecordedRequest& r) { return Reply::text(r.target); });
  auto cli = client_for(server);

  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  for (const Case& c : {Case{"/files/a", 200, "short"}, Case{"/files/deep/b", 200, "long"},
                        Case{"/files/deep/exact", 200, "exact"}, Case{"/echo?q=1", 200, "/echo?q=1"},
                        Case{"/elsewhere", 404, nullptr}}) {
    auto res = cli.Get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    // A null body marks a case where only the status matters, here the 404 for a path that no
    // route covers.
    if (c.body != nullptr) {
      EXPECT_EQ(res->body, c.body) << c.target;
    }
  }
  // The method is part of the route.
  auto res = cli.Post("/files/deep/exact", "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST(FakeHttpServer, StatusFaultOnFirstRequestsThenNormalReplies) {
  FakeHttpServer server;
  server.route("GET", "/flaky", Reply::text("fine"));
  // The fault covers requests one and two; from the third on the route's own reply comes through,
  // hence 503, 503, 200, 200.
  server.fault("GET", "/flaky", Fault::status(503).first(2));
  auto cli = client_for(server);

  for (int expected : {503, 503, 200, 200}) {
    auto res = cli.Get("/flaky");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, expected);
  }
  // Requests answered by a fault count as well, so the total is 4 and not 2.
  EXPECT_EQ(server.request_count(), 4u);
}

TEST(FakeHttpServer, CloseFaultSendsNothing) {
  FakeHttpServer server;
  server.route("GET", "/drop", Reply::text("never"));
  server.fault("GET", "/drop", Fault::close().first(1));
  auto cli = client_for(server);

  auto res = cli.Get("/drop");
  // With the connection closed before any reply there is no status to read; the result itself is
  // empty.
  EXPECT_FALSE(res);
  // The request is logged although it got no answer, and a count of exactly 1 also rules out a
  // silent retry by the client, which would have used up the fault.
  EXPECT_EQ(server.request_count(), 1u);

  auto again = cli.Get("/drop");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "never");
}

TEST(FakeHttpServer, DelayFaultRepliesAfterTheDelay) {
  FakeHttpServer server;
  server.route("GET", "/slow", Reply::text("late"));
  server.fault("GET", "/slow", Fault::delay(150ms));
  auto cli = client_for(server);

  // The clock starts before the connection is made and only a lower bound is checked, so a slow
  // machine can't fail the test.
  const auto start = std::chrono::steady_clock::now();
  auto res = cli.Get("/slow");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST(FakeHttpServer, StalledBodySendsHeadersAndFirstBytesOnly) {
  FakeHttpServer server;
  server.route("GET", "/stall", Reply::text(std::string(1000, 'x')));
  server.fault("GET", "/stall", Fault::stall(10));
  auto cli = client_for(server);
  // Long enough for the headers on a loaded machine; the stall itself never ends.
  cli.set_read_timeout(2s);

  // These live outside the call because a failed result holds no response to inspect; the
  // callbacks save what arrived before the timeout.
  int status = 0;
  std::string length;
  std::string got;
  auto res = cli.Get(
      "/stall",
      [&](const httplib::Response& r) {
        // Returning true from both callbacks keeps the transfer going. False would cancel it, and
        // the empty result would then no longer point to the stall.
        status = r.status;
        length = r.get_header_value("Content-Length");
        return true;
      },
      [&](const char* data, size_t n) {
        got.append(data, n);
        return true;
      });
  EXPECT_FALSE(res);  // the read timed out
  EXPECT_EQ(status, 200);
  // The header still promises all 1000 bytes, so after 10 the client goes on waiting for the other
  // 990.
  EXPECT_EQ(length, "1000");
  EXPECT_EQ(got, std::string(10, 'x'));
}

TEST(FakeHttpServer, TricklingBodyCompletesSlowly) {
  FakeHttpServer server;
  server.route("GET", "/trickle", Reply::text("abcdef"));
  // Given an interval as well, the fault lets the body go on to its end, unlike the one-argument
  // form above.
  server.fault("GET", "/trickle", Fault::stall(2, 5ms));
  auto cli = client_for(server);

  auto res = cli.Get("/trickle");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "abcdef");
}

TEST(FakeHttpServer, ServerStopsWhileABodyIsStalled) {
  // The destructor must not wait for a client that never hangs up.
  auto server = std::make_unique<FakeHttpServer>();
  server->route("GET", "/stall", Reply::text(std::string(100, 'x')));
  server->fault("GET", "/stall", Fault::stall(0));
  auto cli = client_for(*server);
  // The request blocks on the stalled body, so it needs its own thread. Its result depends on how
  // the shutdown cuts it off and is ignored.
  std::thread t([&] { (void)cli.Get("/stall"); });
  // Without this wait the server could be destroyed before the client had connected, and no
  // stalled body would be tested.
  ASSERT_TRUE(server->wait_for_requests(1));
  // The reset comes before the join: joining first would let the client's 5 s read timeout end the
  // request, leaving nothing in progress for the destructor.
  server.reset();
  t.join();
}

TEST(FakeHttpServer, LargeBody) {
  FakeHttpServer server;
  std::string big(8 << 20, '\0');
  // The values run 0, 131, 11 and so on, repeating only every 251 bytes. That period doesn't
  // divide power-of-two buffer sizes, so a lost or repeated block changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  server.route("GET", "/big", Reply{200, {}, big});
  auto cli = client_for(server);

  auto res = cli.Get("/big");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two 8 MiB strings.
  EXPECT_TRUE(res->body == big);
}

TEST(FakeHttpsServer, ServesWithItsOwnCertificateTrusted) {
  FakeHttpsServer server;
  server.route("GET", "/secure", Reply::text("sealed"));
  EXPECT_EQ(server.base_url(), "https://127.0.0.1:" + std::to_string(server.port()));

  // Verification also checks the host name, so the certificate has to match both the address and
  // localhost.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    httplib::SSLClient cli(host, server.port());
    cli.set_ca_cert_path(server.ca_file().c_str());
    cli.enable_server_certificate_verification(true);
    cli.set_connection_timeout(5s);
    auto res = cli.Get("/secure");
    ASSERT_TRUE(res) << host << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->body, "sealed");
  }
}

TEST(FakeHttpsServer, EachServerHasADifferentCertificate) {
  FakeHttpsServer a;
  FakeHttpsServer b;
  // The route exists so that the request would succeed if the certificate weren't checked; the
  // failure below then speaks for the verification.
  b.route("GET", "/", Reply::text("b"));
  httplib::SSLClient cli("127.0.0.1", b.port());
  cli.set_ca_cert_path(a.ca_file().c_str());
  cli.enable_server_certificate_verification(true);
  EXPECT_FALSE(cli.Get("/"));
  EXPECT_NE(a.cert_pem(), b.cert_pem());
}

}  // namespace
}  // namespace tw::test
