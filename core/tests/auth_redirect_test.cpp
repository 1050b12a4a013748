/*
 * Plays the browser against the local listener that receives the sign-in redirect, and checks both
 * the page sent back and how the wait ends. The fixture opens a listener, start() runs its wait on
 * the runtime with the state "S", and the test thread sends raw HTTP to the listener's port. A
 * request either ends the wait, with a code or an error read through outcome(), or is answered
 * while the wait goes on. start() must come before outcome() or still_waiting(), which both use
 * the future it stores.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "async/runtime.hpp"
#include "auth/redirect.hpp"
#include "base/error.hpp"

using namespace tw::auth;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSigned = "Signed in to Tarnwick Client. You can close this tab and go back to the launcher.";
constexpr std::string_view kFailed = "Sign-in did not finish. Go back to the launcher and try again.";

// A plain blocking TCP client playing the browser.
class RawClient {
 public:
  RawClient(std::uint16_t port, bool v6 = false) : socket_(io_) {
    auto address = v6 ? asio::ip::address(asio::ip::address_v6::loopback())
                      : asio::ip::address(asio::ip::address_v4::loopback());
    socket_.connect(tcp::endpoint(address, port));
    timeval tv{5, 0};  // a hung server fails the test instead of blocking it
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void close_sending() { socket_.shutdown(tcp::socket::shutdown_send); }
  // Relies on the server closing the connection: it reads until an error, end of stream included,
  // and keeps the bytes that came before it. An empty result means the connection ended without an
  // answer.
  std::string read_all() {
    std::string out;
    std::array<char, 4096> buf;
    for (;;) {
      asio::error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(buf), ec);
      out.append(buf.data(), n);
      if (ec) return out;
    }
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

std::string exchange(std::uint16_t port, std::string_view request, bool v6 = false) {
  RawClient c(port, v6);
  c.send(request);
  return c.read_all();
}

std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

// Needs a reply that contains the empty line ending the head; the 4 skips the two line breaks that
// form it.
std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

// Matches the message together with the markup on both sides, so a longer sentence that merely
// contains it does not count.
bool page_says(const std::string& reply, std::string_view message) {
  return body_of(reply).find("line-height:1.5\">" + std::string(message) + "</p></body>") != std::string::npos;
}

// An empty code and no code are different results: "code=" in the redirect gives "", while a
// failed wait leaves nullopt and fills error.
struct Outcome {
  std::optional<std::string> code;
  std::string error;
};

struct AuthRedirect : ::testing::Test {
  tw::async::Runtime runtime{2, 1};
  std::shared_ptr<SignInListener> listener = SignInListener::open(runtime.executor());
  std::future<std::string> result;

  void start(RedirectLimits limits = {.wait = 20s, .read = 10s}) {
    result = asio::co_spawn(runtime.executor(), listener->wait_for_code("S", limits), asio::use_future);
  }
  // get() uses up the future, so this can deliver a result once per start(). A wait that has not
  // ended within the limit is reported as an error text instead of blocking.
  Outcome outcome(std::chrono::milliseconds limit = 10s) {
    if (result.wait_for(limit) != std::future_status::ready) return {std::nullopt, "still waiting"};
    try {
      return {result.get(), ""};
    } catch (const tw::Error& e) {
      return {std::nullopt, e.text()};
    }
  }
  bool still_waiting() { return result.wait_for(50ms) != std::future_status::ready; }
};

}  // namespace

TEST_F(AuthRedirect, RepliesThatEndTheWait) {
  struct Case {
    std::string request;
    std::optional<std::string> code;
    std::string error;
  };
  // In a query + means a space and %2B a plus sign, and the last of several equal keys wins, so
  // "a+b" followed by "c+d" gives "c d". A code needs the matching state, but an error ends the
  // wait even without one. A missing error_description leaves the space after "server_error".
  const std::vector<Case> cases = {
      {get("/?code=abc&state=S"), "abc", ""},
      {"POST /?code=abc&state=S HTTP/1.1\r\n\r\n", "abc", ""},
      {get("/?state=S&code="), "", ""},
      {get("/?code=a%2Bb&state=S"), "a+b", ""},
      {get("/?code=a+b&state=S&code=c+d"), "c d", ""},
      // A head longer than the buffer without an empty line is answered from its first line.
      {"GET /?code=big&state=S HTTP/1.1\r\nX-Fill: " + std::string(9000, 'x'), "big", ""},
      {get("/?error=access_denied&state=S"), std::nullopt, "Sign-in was cancelled."},
      {get("/?error=server_error"), std::nullopt, "Microsoft sign-in failed: server_error "},
      {get("/?error=x&error_description=Went+wrong"), std::nullopt, "Microsoft sign-in failed: x Went wrong"},
      {get("/?state=S"), std::nullopt, "Sign-in reply had no code. Try again."},
  };
  for (const auto& c : cases) {
    // The previous case ended its wait and closed its listener, so each case opens a new one.
    listener = SignInListener::open(runtime.executor());
    start();
    std::string reply = exchange(listener->port(), c.request);
    Outcome o = outcome();
    EXPECT_EQ(o.code, c.code) << c.request.substr(0, 60);
    EXPECT_EQ(o.error, c.error) << c.request.substr(0, 60);
    // Failed sign-ins are answered with 200 as well; the page's sentence is what tells them apart.
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(page_says(reply, c.code ? kSigned : kFailed)) << reply;
    EXPECT_NE(reply.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(body_of(reply).size()) + "\r\n"), std::string::npos);
    listener->close();
  }
}

TEST_F(AuthRedirect, StrayRequestsAreAnsweredAndTheWaitGoesOn) {
  start();
  std::string favicon = exchange(listener->port(), get("/favicon.ico"));
  EXPECT_TRUE(favicon.starts_with("HTTP/1.1 404 Not Found\r\n")) << favicon;
  EXPECT_TRUE(page_says(favicon, "Not found"));
  EXPECT_TRUE(page_says(exchange(listener->port(), get("/")), "Not found"));
  {
    RawClient silent(listener->port());  // closed without sending anything
    // Ends only the sending direction, so the server sees the end of the request while its answer
    // can still be read.
    silent.close_sending();
    EXPECT_TRUE(page_says(silent.read_all(), "Not found"));
  }
  // Queries that are not this sign-in's reply: the failure page, and no end.
  for (std::string target : {"/?code=abc", "/?code=abc&state=T", "/?", "/?STATE=S&code=abc"}) {
    // A missing state, a wrong one, an empty query and a key in the wrong case all leave the wait
    // running: names are compared exactly, so STATE is not state.
    std::string reply = exchange(listener->port(), get(target));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << target;
    EXPECT_TRUE(page_says(reply, kFailed)) << target;
  }
  EXPECT_TRUE(still_waiting());
  EXPECT_TRUE(page_says(exchange(listener->port(), get("/?code=abc&state=S")), kSigned));
  EXPECT_EQ(outcome().code, "abc");
}

TEST_F(AuthRedirect, AnIdleConnectionDoesNotHoldTheRedirect) {
  start({.wait = 20s, .read = 8s});
  RawClient idle(listener->port());  // a browser's speculative connection
  // Gives the listener time to take the idle connection first, so that the redirect really arrives
  // behind it.
  std::this_thread::sleep_for(100ms);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(page_says(exchange(listener->port(), get("/?code=abc&state=S")), kSigned));
  EXPECT_EQ(outcome().code, "abc");
  // The idle connection may stay for 8 s. Handling connections one after the other would take
  // about that long, so staying under 4 s shows that they are served side by side.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  // The idle connection was closed without an answer when the wait ended.
  EXPECT_EQ(idle.read_all(), "");
}

TEST_F(AuthRedirect, AConnectionIdleBeyondTheReadLimitIsDropped) {
  start({.wait = 20s, .read = 200ms});
  RawClient idle(listener->port());
  auto started = std::chrono::steady_clock::now();
  // Returns once the server drops the connection after 200 ms; the wait itself has 20 s and must
  // survive this.
  EXPECT_EQ(idle.read_all(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(still_waiting());
  EXPECT_TRUE(page_says(exchange(listener->port(), get("/?code=late&state=S")), kSigned));
  EXPECT_EQ(outcome().code, "late");
}

TEST_F(AuthRedirect, TheIpv6LoopbackServesTheSamePort) {
  if (!listener->has_v6()) GTEST_SKIP() << "no IPv6 loopback here";
  start();
  EXPECT_TRUE(page_says(exchange(listener->port(), get("/favicon.ico"), true), "Not found"));
  EXPECT_TRUE(page_says(exchange(listener->port(), get("/?code=six&state=S"), true), kSigned));
  EXPECT_EQ(outcome().code, "six");
}

TEST_F(AuthRedirect, TheWaitEndsAtItsLimitAndThePortIsFreedOnClose) {
  // The sentence is fixed text: it speaks of 5 minutes although the limit here is 200 ms.
  start({.wait = 200ms, .read = 10s});
  EXPECT_EQ(outcome().error, "Sign-in timed out after 5 minutes. Try again.");
  // Read before the listener is closed and released, since it is needed afterwards to probe the
  // port.
  const std::uint16_t port = listener->port();
  listener->close();
  listener.reset();
  bool refused = false;
  // Polls for up to 200 x 10 ms, about 2 s, so the port need not be free at the instant close()
  // returns. A new socket is used for each attempt.
  for (int i = 0; i < 200 && !refused; ++i) {
    asio::io_context io;
    tcp::socket s(io);
    asio::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    refused = ec == asio::error::connection_refused;
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
}

TEST(AuthRedirectQuery, FormDecodingOfTheTarget) {
  // One target covers the decoding rules: the later a wins, the empty piece between && is skipped,
  // d without = gets an empty value, lower-case hex works, and the malformed %zz stays as it is.
  auto q = redirect_query("/?a=1&b=x+y&c=%7e&a=2&&d&e=%zz");
  EXPECT_EQ(q, (std::map<std::string, std::string>{{"a", "2"}, {"b", "x y"}, {"c", "~"}, {"d", ""}, {"e", "%zz"}}));
  EXPECT_TRUE(redirect_query("/?").empty());
}
