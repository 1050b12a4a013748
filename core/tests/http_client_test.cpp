/*
 * Runs the HTTP client against local fake servers, plain and TLS, and checks both what the caller
 * gets back and what the server recorded. Requests go out as coroutines, blocking calls or
 * completion callbacks, and the client does its transfers on a network thread of its own, where
 * sinks are called. Many cases provoke a failure and then sort it by kind: not sent, broken in the
 * reply, bad status, insecure or cancelled. Request counts on the server prove that a refused
 * request never reached it. Several cases depend on order, such as waiting for a request to arrive
 * before the server or client is closed under it.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "support/fake_http.hpp"
#include "support/errors.hpp"
#include "support/fixtures.hpp"
#include "support/one_core.hpp"
#include "support/run_awaitable.hpp"

namespace tw::http {
namespace {

using namespace std::chrono_literals;
using test::Fault;
using test::FakeHttpServer;
using test::Reply;

// Hands back the thrown Error itself, so that tests can look at its kind, status and errno as well
// as its text.
template <class F>
Error error_of(F&& f) {
  return test::thrown_error(std::forward<F>(f));
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Makes bytes that depend only on length and seed, so both sides can build the same body and a
// lost, repeated or swapped piece shows up. Unsigned arithmetic wraps by definition, and the top
// byte of each state is used: seed 0 starts at x = 1, the first step gives 1103527590, and
// shifting right by 24 leaves 65, the letter A.
std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(HttpClient, SendsUserAgentAndResumesOnTheCallersThread) {
  FakeHttpServer server;
  server.route("GET", "/hello", Reply::text("hi"));
  auto client = http_client();

  struct Seen {
    std::thread::id before, after;
    std::string body;
  };
  // The lambda captures nothing and takes its arguments by value, because a coroutine keeps its
  // parameters in its own frame but not the captures of the lambda it came from.
  auto probe = [](HttpClient c, std::string url) -> asio::awaitable<Seen> {
    Seen s;
    s.before = std::this_thread::get_id();
    s.body = (co_await c.send(get(url))).body;
    s.after = std::this_thread::get_id();
    co_return s;
  };
  const Seen seen = test::run_awaitable(probe(client, server.url("/hello")));
  EXPECT_EQ(seen.body, "hi");
  // The transfer happens on another thread, so equality here shows that the coroutine was brought
  // back to the thread that runs it.
  EXPECT_EQ(seen.before, std::this_thread::get_id());
  EXPECT_EQ(seen.after, std::this_thread::get_id());

  const auto log = server.requests();
  // Stops the test before log[0] is read from an empty log.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("User-Agent"), "tarnwick-client/1.0.5 (private launcher)");
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  FakeHttpServer server;
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    server.route(m, "/thing", [](const test::RecordedRequest& r) {
      return Reply{201, {{"X-Echo", r.method}}, r.body};
    });
  }
  auto client = http_client();

  for (const std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    // Each round clears the log, so the single entry checked below belongs to this method.
    server.clear_requests();
    Request r = get(server.url("/thing?x=1"));
    r.method = method;
    r.headers = {{"X-Probe", "yes"}, {"Content-Type", "application/json"}};
    if (method != "GET") r.body = "{\"m\":\"" + method + "\"}";
    const Response res = client.send_blocking(r);
    EXPECT_EQ(res.status, 201) << method;
    // The server sent the name as X-Echo; looking it up in lower case shows that header names
    // match whatever their case.
    EXPECT_EQ(res.header("x-echo"), method);
    EXPECT_EQ(res.body, r.body) << method;

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u) << method;
    EXPECT_EQ(log[0].method, method);
    EXPECT_EQ(log[0].target, "/thing?x=1");
    EXPECT_EQ(log[0].header("X-Probe"), "yes");
    EXPECT_EQ(log[0].body, r.body);
    // libcurl can add an Expect header to a request with a body by itself, which would make the
    // client wait for an interim answer first.
    EXPECT_EQ(log[0].header("Expect"), "") << method;
  }
}

TEST(HttpClient, HeaderOrMethodThatWouldSplitTheRequestIsRefused) {
  FakeHttpServer server;
  auto client = http_client();
  Request bad_header = get(server.url("/"));
  // The line break inside the value would start a second header line on the wire if it were passed
  // on as it is.
  bad_header.headers = {{"X-Token", "a\r\nX-Injected: 1"}};
  Request bad_method = get(server.url("/"));
  bad_method.method = "GET / HTTP/1.1\r\nX:";
  for (const Request& r : {bad_header, bad_method}) {
    EXPECT_EQ(error_of([&] { client.send_blocking(r); }).kind(), ErrorKind::http_send);
  }
  // Both requests were turned down before anything was sent.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, StatusErrorsComeOnlyFromCheckingHelpers) {
  FakeHttpServer server;
  server.route("GET", "/boom", Reply::text("down", 500));
  auto client = http_client();
  const std::string missing = server.url("/missing");
  const std::string boom = server.url("/boom");

  // Raw send: any status is a result.
  EXPECT_EQ(client.send_blocking(get(missing)).status, 404);

  struct Case {
    std::string url;
    int status;
    std::string text;
  };
  // text() joins the outer message and its cause with a colon, so the address appears twice: once
  // after the method and once inside the status error. The wording differs between 4xx (client
  // error) and 5xx (server error).
  for (const Case& c : {Case{missing, 404, "GET " + missing + ": HTTP status client error (404 Not Found) for url (" + missing + ")"},
                        Case{boom, 500, "GET " + boom + ": HTTP status server error (500 Internal Server Error) for url (" + boom + ")"}}) {
    const Error e = error_of([&] { test::run_awaitable(client.get_text(c.url)); });
    EXPECT_EQ(e.kind(), ErrorKind::http_status);
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.text(), c.text);
  }
  const Error posted = error_of([&] { test::run_awaitable(client.post(missing, "{}", "application/json")); });
  // message() is only the outermost part, without the status cause behind it.
  EXPECT_EQ(posted.message(), "POST " + missing);
  EXPECT_EQ(posted.kind(), ErrorKind::http_status);
}

TEST(HttpClient, TextHelperRepairsInvalidUtf8AndBytesHelperKeepsIt) {
  FakeHttpServer server;
  // The literal is split after \xff because a hex escape takes as many hex digits as follow, and
  // the b would be read as part of it.
  server.route("GET", "/raw", Reply{200, {}, "a\xff" "b"});
  auto client = http_client();
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. The JSON helper below leaves it
  // alone, so whoever parses that text sees the raw bytes.
  EXPECT_EQ(test::run_awaitable(client.get_text(server.url("/raw"))), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(test::run_awaitable(client.get_bytes(server.url("/raw"))), "a\xff" "b");
  EXPECT_EQ(test::run_awaitable(client.get_json_text(server.url("/raw"))), "a\xff" "b");
}

TEST(HttpClient, StalledBodyFailsAtTheTotalTimeout) {
  FakeHttpServer server;
  server.route("GET", "/stall", Reply::text(std::string(100'000, 'x')));
  // Only 10 of the 100,000 body bytes are sent before the server goes quiet, so a time limit is
  // what ends the transfer.
  server.fault("GET", "/stall", Fault::stall(10));

  ClientOptions short_limit;
  short_limit.request_timeout = 300ms;
  auto limited = http_client(short_limit);
  auto standard = http_client();
  // The same 300 ms limit is now set on one request of a client with default options, which shows
  // that either place works alone.
  Request per_request = get(server.url("/stall"));
  per_request.timeout = 300ms;

  const Error by_client = error_of([&] { limited.send_blocking(get(server.url("/stall"))); });
  // A timeout counts as a failure to send even though part of the body had arrived; compare the
  // cut connection in BodyCutShortIsABodyError, which counts as a failure in the reply.
  EXPECT_TRUE(failed_to_send(by_client)) << by_client.text();
  const Error by_request = error_of([&] { standard.send_blocking(per_request); });
  EXPECT_TRUE(failed_to_send(by_request)) << by_request.text();
}

// A server that stops sending part-way is cut once nothing has moved for the
// stall limit, well within the request's whole limit; a body that keeps
// moving, however slowly, and one its own sink holds back go on.
TEST(HttpClient, ATransferThatMovesNothingIsCutAtTheStallLimit) {
  FakeHttpServer server;
  const std::string body = pattern_bytes(40, 3);
  for (const char* path : {"/stall", "/trickle", "/held"}) server.route("GET", path, Reply{200, {}, body});
  server.fault("GET", "/stall", Fault::stall(20));
  server.fault("GET", "/trickle", Fault::stall(20, 150ms));
  ClientOptions options;
  // The whole limit is far above the stall limit, so a failure after about a second can only come
  // from the latter.
  options.request_timeout = 60s;
  options.stall_limit = 1s;
  auto client = http_client(options);

  const Error stalled = error_of([&] { client.send_blocking(get(server.url("/stall"))); });
  EXPECT_TRUE(failed_to_send(stalled)) << stalled.text();
  // The 1 second in this text is the stall limit set above; changing the option changes the
  // message.
  EXPECT_EQ(stalled.text(), "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds");

  EXPECT_TRUE(client.send_blocking(get(server.url("/trickle"))).body == body);

  std::string received;
  std::thread resumer;
  Request held = get(server.url("/held"));
  // Holds the first chunk only: received is still empty when that chunk comes again, but resumer
  // is joinable by then, so the second call takes it. The 2.5 second hold is longer than the 1
  // second stall limit, which must not count time the sink itself asked for.
  held.stream_sink = [&](int, std::string_view chunk, const Resume& resume) {
    if (received.empty() && !resumer.joinable()) {
      // The thread goes on after this call has returned, so it takes its own copy of resume.
      resumer = std::thread([resume] {
        std::this_thread::sleep_for(2500ms);
        resume();
      });
      return Flow::hold;
    }
    received.append(chunk);
    return Flow::more;
  };
  EXPECT_EQ(client.send_blocking(std::move(held)).status, 200);
  // The thread must be joined before it is destroyed, or the program is terminated.
  resumer.join();
  EXPECT_TRUE(received == body);
}

TEST(HttpClient, ConnectionFailuresAreSendErrors) {
  std::string closed_port_url;
  {
    // The server lives only in this block, so once it has ended nothing listens on the port that
    // the address still names.
    FakeHttpServer gone;
    closed_port_url = gone.url("/x");
  }
  FakeHttpServer server;
  server.fault("GET", "/drop", Fault::close());
  auto client = http_client();
  for (const std::string& url : {closed_port_url, server.url("/drop")}) {
    const Error e = error_of([&] { client.send_blocking(get(url)); });
    EXPECT_TRUE(failed_to_send(e)) << url << ": " << e.text();
  }
}

TEST(HttpClient, BodyCutShortIsABodyError) {
  // Held by pointer so that the server can be destroyed while the request is still running.
  auto server = std::make_unique<FakeHttpServer>();
  server->route("GET", "/cut", Reply::text(std::string(1000, 'x')));
  server->fault("GET", "/cut", Fault::stall(10));
  auto client = http_client();
  // The address is worked out in the capture, on this thread, so the task never touches the server
  // pointer that is reset below.
  auto result = std::async(std::launch::async, [&, url = server->url("/cut")] { return client.send_blocking(get(url)); });
  // Without this wait the server could be gone before the request reached it, and the result would
  // be a connection failure instead of a broken reply.
  ASSERT_TRUE(server->wait_for_requests(1));
  server.reset();  // the stalled reply ends: 10 of 1000 bytes sent
  const Error e = error_of([&] { result.get(); });
  EXPECT_TRUE(failed_in_reply(e)) << e.text();
}

TEST(HttpClient, OnlyHttpAndHttpsEvenAfterRedirects) {
  test::TempDir dir;
  test::write_file(dir / "secret", "top secret");
  FakeHttpServer server;
  server.route("GET", "/to-file", Reply::redirect("file://" + (dir / "secret").string()));
  // The ftp address points at this server's own port.
  server.route("GET", "/to-ftp", Reply::redirect("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  auto client = http_client();

  for (const std::string& url : {"file://" + (dir / "secret").string(), server.url("/to-file"), server.url("/to-ftp")}) {
    const Error e = error_of([&] { test::run_awaitable(client.get_text(url)); });
    EXPECT_TRUE(failed_to_send(e)) << url;
    // The error text must not carry the file's content either.
    EXPECT_EQ(e.text().find("top secret"), std::string::npos);
  }
  // Only the two http addresses reached the server, once each; the file address never became a
  // request.
  EXPECT_EQ(server.request_count(), 2u);
}

// A request that promises https all the way refuses a redirect that leaves
// it, before anything goes to the plain address; https to https still goes,
// and a request without the promise keeps the client's usual rule.
TEST(HttpClient, HttpsOnlyRedirectsRefuseAPlainAddress) {
  FakeHttpServer plain;
  plain.route("GET", "/landed", Reply::text("plain"));
  test::FakeHttpsServer secure;
  secure.route("GET", "/to-plain", Reply::redirect(plain.url("/landed")));
  // A relative target takes over the scheme and host of the page that sent it, so this redirect
  // stays on https.
  secure.route("GET", "/to-secure", Reply::redirect("/landed"));
  secure.route("GET", "/landed", Reply::text("sealed"));
  ClientOptions options;
  // Without this file the handshake with the fake server would fail and hide the redirect rule
  // under test.
  options.extra_ca_file = secure.ca_file();
  auto client = http_client(options);
  auto strict = [](std::string url) {
    Request r = get(std::move(url));
    r.https_redirects_only = true;
    return r;
  };

  const Error e = error_of([&] { client.send_blocking(strict(secure.url("/to-plain"))); });
  EXPECT_TRUE(failed_to_send(e));
  EXPECT_EQ(e.text(), "refused a redirect to " + plain.url("/landed") + ": only https is allowed");
  // The refusal comes from the target address alone, before a connection to it is used.
  EXPECT_EQ(plain.request_count(), 0u);

  const Response followed = client.send_blocking(strict(secure.url("/to-secure")));
  EXPECT_EQ(followed.body, "sealed");
  EXPECT_EQ(followed.url, secure.url("/landed"));
  // Handles are reused after a clean end: the promise of one request does
  // not ride along on the next, nor the lack of it.
  EXPECT_EQ(client.send_blocking(get(secure.url("/to-plain"))).body, "plain");
  EXPECT_EQ(client.send_blocking(get(secure.url("/to-plain"))).body, "plain");
  // The lax requests just before followed this same redirect on the same client, so a leftover
  // setting would let this one through.
  EXPECT_THROW(client.send_blocking(strict(secure.url("/to-plain"))), Error);
  // The two requests without the promise account for both hits; neither strict one adds to them.
  EXPECT_EQ(plain.request_count(), 2u);
}

// Handles are reused after a clean end: nothing of one request (method,
// body, headers, time limit, where a redirect led) may ride along on the next.
TEST(HttpClient, ARequestCarriesNothingOfTheOneBefore) {
  FakeHttpServer server;
  server.route("POST", "/first", Reply::redirect("/landed"));
  server.route("GET", "/landed", Reply::text("landed"));
  server.route("GET", "/second", Reply::text("second"));
  server.route("HEAD", "/third", Reply::text(""));
  auto client = http_client();

  Request first;
  first.method = "POST";
  first.url = server.url("/first");
  first.body = "payload";
  first.headers.emplace_back("X-Only-First", "yes");
  first.headers.emplace_back("Content-Type", "text/plain");
  // The target is routed for GET only, so this answer also shows that the redirected POST was
  // turned into a GET without its body.
  EXPECT_EQ(client.send_blocking(first).body, "landed");

  for (int i = 0; i < 3; ++i) {
    const Response second = client.send_blocking(get(server.url("/second")));
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "second");
    EXPECT_EQ(second.url, server.url("/second"));
  }
  // HEAD sits between two GETs because it tells the transfer to expect no body; if that stuck to
  // the handle, the GET after it would come back empty.
  Request head = get(server.url("/third"));
  head.method = "HEAD";
  EXPECT_EQ(client.send_blocking(head).status, 200);
  EXPECT_EQ(client.send_blocking(get(server.url("/second"))).body, "second");

  const auto requests = server.requests();
  // One POST, the GET it was redirected to, three GETs, one HEAD and a last GET make seven.
  ASSERT_EQ(requests.size(), 7u);
  // Starts at 2 to pass over the POST and its redirect, the two entries that belong to the first
  // request.
  for (std::size_t i = 2; i < requests.size(); ++i) {
    const bool is_head = requests[i].path == "/third";
    EXPECT_EQ(requests[i].method, is_head ? "HEAD" : "GET") << i;
    EXPECT_EQ(requests[i].body, "") << i;
    EXPECT_EQ(requests[i].header("X-Only-First"), "") << i;
    EXPECT_EQ(requests[i].header("Content-Type"), "") << i;
    EXPECT_EQ(requests[i].header("Content-Length"), "") << i;
  }
}

TEST(HttpClient, StartsHeldByABatchAllGoOutWithTheirOwnAnswers) {
  FakeHttpServer server;
  server.route_prefix("GET", "/n/", [](const test::RecordedRequest& r) { return Reply::text(r.path); });
  auto client = http_client();
  auto other = http_client();

  struct Seen {
    std::mutex mu;
    std::vector<std::string> bodies;
    std::promise<void> all;
    std::size_t left;
  };
  // The callbacks run on network threads and each copy of done shares this state, so it lives
  // until the last copy is gone.
  auto seen = std::make_shared<Seen>();
  constexpr std::size_t kOnClient = 19;  // more than one wake-up's worth
  // Counts the 19 requests on the first client and the one on the other; the callback that brings
  // it to zero releases the wait.
  seen->left = kOnClient + 1;
  auto done = [seen](std::exception_ptr error, Response response) {
    // Two clients report here, so the list and the counter are changed under the lock.
    std::lock_guard lock(seen->mu);
    seen->bodies.push_back(error ? "error" : response.body);
    if (--seen->left == 0) seen->all.set_value();
  };
  auto all = seen->all.get_future();
  {
    const HttpClient::StartBatch outer(client);
    const HttpClient::StartBatch inner(other);  // another client's batch in between
    for (std::size_t i = 0; i < kOnClient; ++i) client.send_then(get(server.url("/n/" + std::to_string(i))), done);
    other.send_then(get(server.url("/n/other")), done);
  }
  // Waits outside the block, after both batches have ended, inner before outer.
  all.wait();

  std::vector<std::string> want;
  for (std::size_t i = 0; i < kOnClient; ++i) want.push_back("/n/" + std::to_string(i));
  want.push_back("/n/other");
  std::sort(want.begin(), want.end());
  // Answers may finish in any order, so both lists are sorted as text, where /n/10 comes before
  // /n/2.
  std::sort(seen->bodies.begin(), seen->bodies.end());
  EXPECT_EQ(seen->bodies, want);
  // The client works as before once the batches are gone.
  EXPECT_EQ(client.send_blocking(get(server.url("/n/after"))).body, "/n/after");
}

TEST(HttpClient, WithoutHeadersARedirectIsStillFollowed) {
  FakeHttpServer server;
  server.route("GET", "/old", Reply::redirect("/new"));
  Reply reply = Reply::text("moved here");
  reply.headers.emplace_back("X-Kind", "file");
  server.route("GET", "/new", reply);
  auto client = http_client();

  Request bare = get(server.url("/old"));
  // Following a redirect needs the Location header, so dropping headers may only affect what the
  // caller gets, not what the client itself reads.
  bare.keep_headers = false;
  const Response res = client.send_blocking(bare);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "moved here");
  EXPECT_EQ(res.url, server.url("/new"));
  EXPECT_TRUE(res.headers.empty());
  // The default keeps them.
  EXPECT_EQ(client.send_blocking(get(server.url("/old"))).header("X-Kind"), "file");
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  FakeHttpServer server;
  server.route_prefix("GET", "/hop/", [](const test::RecordedRequest& r) {
    // Cuts off the five characters of "/hop/" and redirects to one less until zero: /hop/3 takes
    // three redirects to reach /hop/0.
    const int left = std::stoi(r.path.substr(5));
    return left == 0 ? Reply::text("arrived") : Reply::redirect("/hop/" + std::to_string(left - 1));
  });
  auto client = http_client();

  // Ten is the last count that works, and /hop/11 below is one redirect too many.
  for (int hops : {3, 10}) {
    const Response res = client.send_blocking(get(server.url("/hop/" + std::to_string(hops))));
    EXPECT_EQ(res.status, 200) << hops;
    EXPECT_EQ(res.body, "arrived") << hops;
    EXPECT_EQ(res.url, server.url("/hop/0"));
  }
  const Error e = error_of([&] { client.send_blocking(get(server.url("/hop/11"))); });
  EXPECT_TRUE(failed_to_send(e)) << e.text();
}

TEST(HttpClient, HundredParallelRequestsOnOneClient) {
  FakeHttpServer server;
  server.route_prefix("GET", "/item/", [](const test::RecordedRequest& r) {
    // The number in the path is the seed, so an answer handed to the wrong request has the wrong
    // bytes.
    return Reply{200, {}, pattern_bytes(20'000, static_cast<unsigned>(std::stoi(r.path.substr(6))))};
  });
  auto client = http_client();

  asio::io_context ctx;
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 100; ++i) {
    // The coroutines are queued before the threads start, because run() returns at once when a
    // context has no work.
    results.push_back(asio::co_spawn(ctx, client.get_bytes(server.url("/item/" + std::to_string(i))), asio::use_future));
  }
  std::vector<std::thread> threads;
  // Four threads share one context, so coroutines may resume on different threads while using the
  // same client.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();

  for (int i = 0; i < 100; ++i) {
    // The threads are joined once the context has run out of work, so a result that is not ready
    // now would never come.
    ASSERT_EQ(results[i].wait_for(0s), std::future_status::ready) << i;
    EXPECT_TRUE(results[i].get() == pattern_bytes(20'000, static_cast<unsigned>(i))) << i;
  }
  EXPECT_EQ(server.request_count(), 100u);
}

TEST(HttpClient, HttpsNeedsTheServersCertificateTrusted) {
  test::FakeHttpsServer server;
  server.route("GET", "/secure", Reply::text("sealed"));

  ClientOptions trusting;
  trusting.extra_ca_file = server.ca_file();
  EXPECT_EQ(test::run_awaitable(http_client(trusting).get_text(server.url("/secure"))), "sealed");

  const Error e = error_of([&] { test::run_awaitable(http_client().get_text(server.url("/secure"))); });
  EXPECT_TRUE(failed_to_send(e)) << e.text();
  // Only the trusted client's request counts: the other failed in the TLS handshake, before any
  // HTTP was sent.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, LoopbackHostsReachALocalServerUnderTheirOwnName) {
  test::FakeHttpsServer server({"cdn.modrinth.com"});
  server.route("GET", "/data/file.jar", Reply::text("from the fake host"));
  ClientOptions options;
  options.extra_ca_file = server.ca_file();
  // Sends connections for this host to the local port, while the address, the certificate check
  // and the Host header keep the real name.
  options.loopback_hosts = {{"cdn.modrinth.com", static_cast<std::uint16_t>(server.port())}};
  auto client = http_client(options);
  EXPECT_EQ(test::run_awaitable(client.get_text("https://cdn.modrinth.com/data/file.jar")), "from the fake host");
  EXPECT_EQ(server.requests().at(0).header("Host"), "cdn.modrinth.com");
  // The certificate names the host: without its name the same server is refused.
  test::FakeHttpsServer unnamed;
  ClientOptions plain = options;
  // This server's CA is trusted, so the missing host name in its certificate is the only thing
  // left to fail on.
  plain.extra_ca_file = unnamed.ca_file();
  plain.loopback_hosts = {{"cdn.modrinth.com", static_cast<std::uint16_t>(unnamed.port())}};
  const Error e =
      error_of([&] { test::run_awaitable(http_client(plain).get_text("https://cdn.modrinth.com/data/file.jar")); });
  EXPECT_TRUE(failed_to_send(e)) << e.text();
  EXPECT_EQ(unnamed.request_count(), 0u);

  // An empty name, a colon, a space and a capital letter are each refused when the client is
  // built, not when a request is sent.
  for (const char* bad : {"", "a:b", "host with space", "Upper.example"}) {
    ClientOptions odd;
    odd.loopback_hosts = {{bad, 1}};
    EXPECT_EQ(error_of([&] { http_client(odd); }).message(), "cannot build HTTP client") << bad;
  }
}

// The CA bundle is read once for the whole process and kept while its file
// is unchanged: a later client's first connection trusts what was read
// then, and a bundle that changes is read again at the next new connection,
// for every client.
TEST(HttpClient, CaBundleIsReadOnceAndAgainOnlyWhenItsFileChanges) {
  test::FakeHttpsServer first;
  test::FakeHttpsServer second;
  first.route("GET", "/x", Reply::text("one"));
  second.route("GET", "/x", Reply::text("two"));
  test::TempDir dir;
  const std::filesystem::path bundle = dir / "bundle.pem";
  // The test works on a copy, so it can spoil and replace the bundle without touching the servers'
  // own files.
  test::write_file(bundle, test::read_file(first.ca_file()));
  ClientOptions options;
  options.ca_bundle = bundle;
  // A new client each time: a new connection with a new TLS context.
  auto fetch = [&](const FakeHttpServer& server) {
    return test::run_awaitable(http_client(options).get_text(server.url("/x")));
  };
  auto refused = [&](const FakeHttpServer& server) {
    const Error e = error_of([&] { fetch(server); });
    EXPECT_TRUE(failed_to_send(e)) << e.text();
    // An untrusted certificate has its own kind, and still counts as a failure to send.
    EXPECT_EQ(e.kind(), ErrorKind::insecure) << e.text();
    return e;
  };
  // Replaces the bundle as a system update does: a new file renamed over it.
  auto replace = [&](std::string_view bytes) {
    test::write_file(dir / "next.pem", bytes);
    // A rename within one folder swaps the file in one step, so a reader sees either the old
    // bundle or the new one and never half of it.
    std::filesystem::rename(dir / "next.pem", bundle);
  };

  EXPECT_EQ(fetch(first), "one");
  // Only what the bundle holds is trusted.
  refused(second);

  // The same file, same size and time, its bytes spoiled in place: what was
  // read stays in use.
  struct stat before {};
  ASSERT_EQ(::stat(bundle.c_str(), &before), 0);
  {
    const std::string spoiled(static_cast<std::size_t>(before.st_size), 'x');
    // Opened without truncating, so the file stays the same one and its length never changes.
    const int fd = ::open(bundle.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, spoiled.data(), spoiled.size()), static_cast<ssize_t>(spoiled.size()));
    ::close(fd);
    // Writing moved the modification time, so the old times are put back. The kernel still updates
    // the change time (ctime), so this case holds only while the check for a changed file leaves
    // that out.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, bundle.c_str(), times, 0), 0);
  }
  // The file now holds only x characters, so this can succeed only with the certificates read
  // earlier.
  EXPECT_EQ(fetch(first), "one");

  // A client that has connected sees a changed bundle at its next connection.
  const HttpClient kept = http_client(options);
  EXPECT_EQ(test::run_awaitable(kept.get_text(first.url("/x"))), "one");
  replace(test::read_file(second.ca_file()));
  // This goes to a different server, so it cannot run over the connection already open to the
  // first and must look at the bundle again.
  EXPECT_EQ(test::run_awaitable(kept.get_text(second.url("/x"))), "two");
  EXPECT_EQ(fetch(second), "two");
  // The new bundle takes the place of the old certificates and is not added to them.
  refused(first);

  // A bundle that cannot be used refuses every connection, in libcurl's words.
  replace("not a certificate\n");
  EXPECT_TRUE(refused(first).text().ends_with(": error setting certificate file: " + bundle.native()))
      << refused(first).text();
  std::filesystem::remove(bundle);
  // A bundle that has gone missing is refused as well; certificates read earlier are not used in
  // its place.
  refused(first);
  replace(test::read_file(first.ca_file()));
  // The failures leave nothing behind: a good bundle is picked up at the next new connection.
  EXPECT_EQ(fetch(first), "one");
}

// The extra CA file adds to the bundle's certificates; it does not replace
// them.
TEST(HttpClient, ExtraCertificatesAddToTheBundle) {
  test::FakeHttpsServer in_bundle;
  test::FakeHttpsServer extra;
  in_bundle.route("GET", "/x", Reply::text("bundle"));
  extra.route("GET", "/x", Reply::text("extra"));
  ClientOptions options;
  // Each server is covered by just one of the two files, so both requests succeed only if the two
  // sets are joined.
  options.ca_bundle = in_bundle.ca_file();
  options.extra_ca_file = extra.ca_file();
  const HttpClient client = http_client(options);
  EXPECT_EQ(test::run_awaitable(client.get_text(in_bundle.url("/x"))), "bundle");
  EXPECT_EQ(test::run_awaitable(client.get_text(extra.url("/x"))), "extra");
  test::FakeHttpsServer neither;
  neither.route("GET", "/x", Reply::text("neither"));
  const Error e = error_of([&] { test::run_awaitable(client.get_text(neither.url("/x"))); });
  EXPECT_EQ(e.kind(), ErrorKind::insecure) << e.text();
  EXPECT_EQ(neither.request_count(), 0u);
}

TEST(HttpClient, UnusableCaFileFailsTheBuild) {
  test::TempDir dir;
  test::write_file(dir / "empty.pem", "not a certificate\n");
  // One file does not exist and the other holds no certificate. Both stop the client from being
  // built, unlike a bad ca_bundle, which shows only when a connection is made.
  for (const auto& file : {dir / "absent.pem", dir / "empty.pem"}) {
    ClientOptions options;
    options.extra_ca_file = file;
    const Error e = error_of([&] { http_client(options); });
    EXPECT_EQ(e.message(), "cannot build HTTP client");
    // The outer message and one cause beneath it, which tells the two cases apart.
    EXPECT_EQ(e.chain().size(), 2u) << e.text();
  }
}

TEST(HttpClient, BodySinkReceivesEveryByteOnTheNetworkThread) {
  FakeHttpServer server;
  // 5 << 20 is 5,242,880 bytes, enough to arrive in more than one chunk.
  const std::string big = pattern_bytes(5 << 20, 7);
  server.route("GET", "/big", Reply{200, {}, big});
  auto client = http_client();

  std::string received;
  int chunks = 0;
  std::thread::id sink_thread;
  Request r = get(server.url("/big"));
  r.body_sink = [&](std::string_view chunk) {
    received.append(chunk);
    ++chunks;
    sink_thread = std::this_thread::get_id();
  };
  const Response res = test::run_awaitable(client.send(std::move(r)));
  EXPECT_EQ(res.status, 200);
  // The sink has taken the bytes, so the response does not hold them a second time.
  EXPECT_TRUE(res.body.empty());
  EXPECT_EQ(received.size(), big.size());
  EXPECT_TRUE(received == big);
  EXPECT_GT(chunks, 1);
  // A sink runs on the network thread, so one that is slow holds up that thread.
  EXPECT_NE(sink_thread, std::this_thread::get_id());
}

// A request started on the network thread itself (from a completion, with
// nothing else in flight) sends no wake-up: the thread takes it before it
// sleeps. Each of the chain's requests starts from the one before's end.
TEST(HttpClient, RequestsStartedOnTheNetworkThreadGoOutWithoutAWakeUp) {
  FakeHttpServer server;
  server.route("GET", "/step", Reply{200, {}, "ok"});
  auto client = http_client();

  constexpr int kSteps = 20;
  std::promise<int> all_done;
  // A named std::function so that the callback can call it again. The callbacks refer to it and to
  // the promise on this stack, which is why the test waits for the end of the chain.
  std::function<void(int)> step = [&](int n) {
    client.send_then(get(server.url("/step")), [&, n](std::exception_ptr error, Response response) {
      if (error || response.body != "ok") {
        // A failure is reported as the negative step number, so a result of -7 would mean that
        // request 7 failed.
        all_done.set_value(-n);
      } else if (n == kSteps) {
        all_done.set_value(n);
      } else {
        step(n + 1);
      }
    });
  };
  auto done = all_done.get_future();
  step(1);
  // Without the look before sleeping the second request would wait forever
  // (no transfer in flight, no time-out to wake for).
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(done.get(), kSteps);
}

// A sink that holds every other chunk and lets a thread of its own resume
// the transfer: every byte still arrives once, in order, with the status.
TEST(HttpClient, StreamSinkHoldsTheTransferUntilResumed) {
  FakeHttpServer server;
  const std::string big = pattern_bytes(3 << 20, 5);
  server.route("GET", "/big", Reply{200, {}, big});
  server.route("GET", "/missing", Reply{404, {}, "not here"});
  auto client = http_client();

  std::string received;
  std::vector<int> statuses;
  int holds = 0;
  bool hold_next = true;
  std::vector<std::thread> resumers;
  Request r = get(server.url("/big"));
  r.stream_sink = [&](int status, std::string_view chunk, const Resume& resume) {
    statuses.push_back(status);
    // The flag flips on each call: a chunk is held, comes again after the resume and is taken,
    // then the next one is held. Bytes are appended only when taken, so a held chunk is not
    // counted twice.
    if (hold_next) {
      hold_next = false;
      ++holds;
      resumers.emplace_back([resume] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        resume();
        resume();  // a second call is harmless
      });
      return Flow::hold;
    }
    hold_next = true;
    received.append(chunk);
    return Flow::more;
  };
  const Response res = test::run_awaitable(client.send(std::move(r)));
  // No more threads are added once the request has ended, so the list can be walked here.
  for (auto& t : resumers) t.join();
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(res.body.empty());
  EXPECT_TRUE(received == big) << received.size();
  EXPECT_GT(holds, 1);
  EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == 200; }));

  std::vector<int> seen;
  Request missing = get(server.url("/missing"));
  // The sink also gets the body of an error answer; the status passed with it is how it can tell
  // that these are not the wanted bytes.
  missing.stream_sink = [&](int status, std::string_view, const Resume&) {
    seen.push_back(status);
    return Flow::more;
  };
  EXPECT_EQ(client.send_blocking(std::move(missing)).status, 404);
  EXPECT_EQ(seen, std::vector<int>{404});
}

TEST(HttpClient, ASinkThatFailsOnItsHeldChunkEndsTheRequestThere) {
  FakeHttpServer server;
  server.route("GET", "/big", Reply{200, {}, std::string(4 << 20, 'x')});
  auto client = http_client();
  Request r = get(server.url("/big"));
  // Counted on the network thread and read by the test's own thread.
  std::atomic<int> calls{0};
  std::atomic<bool> held{false};
  std::thread resumer;
  r.stream_sink = [&](int, std::string_view, const Resume& resume) {
    ++calls;
    // exchange returns the previous value, so only the first call is held and the second goes on
    // to throw.
    if (!held.exchange(true)) {
      resumer = std::thread([resume] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        resume();
      });
      return Flow::hold;
    }
    // The chunk comes again on resuming, and fails.
    throw sys_error(ENOSPC, "write /data/x.part");
  };
  const Error e = error_of([&] { client.send_blocking(r); });
  resumer.join();
  // The errno survives the way from the sink on the network thread to the caller, who can tell a
  // full disk from a network failure.
  EXPECT_EQ(e.sys_errno(), ENOSPC) << e.text();
  // Nothing more reached the sink once it had failed.
  EXPECT_EQ(calls, 2);
}

TEST(HttpClient, BodySinkFailureEndsTheRequestWithItsOwnError) {
  FakeHttpServer server;
  server.route("GET", "/big", Reply{200, {}, std::string(1 << 20, 'x')});
  auto client = http_client();
  Request r = get(server.url("/big"));
  // The sink throws on its first chunk, and the caller must get that same error, not a general one
  // about an aborted transfer.
  r.body_sink = [](std::string_view) { throw sys_error(ENOSPC, "write /data/x.part"); };
  const Error e = error_of([&] { client.send_blocking(r); });
  EXPECT_EQ(e.kind(), ErrorKind::io);
  EXPECT_EQ(e.text(), "write /data/x.part: No space left on device");
}

TEST(HttpClient, ClientCopiesShareOneEngineAndOutliveTheOriginal) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::text("a"));
  std::optional<HttpClient> original = http_client();
  // An asio awaitable does not run until it is awaited or spawned, so this request starts only
  // after the client it came from is gone.
  auto pending = original->get_text(server.url("/a"));
  original.reset();  // the pending request keeps the engine
  EXPECT_EQ(test::run_awaitable(std::move(pending)), "a");
}

// The caller's runtime ends as soon as its answer is in, while the client
// lives on: nothing of that runtime may still be held on the client's
// thread by then, or it is let go there after the runtime has gone (a
// request's tracked work once was, and crashed the run now and then).
TEST(HttpClient, ARuntimeEndedAsItsAnswerArrivesLeavesTheClientNothingOfIt) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::text("a"));
  const test::OneCore one_core;
  // Made outside the loop so that the client's thread outlives each of the runtimes.
  const HttpClient client = http_client();
  // The fault being watched for depends on timing, so one round would prove little.
  for (int round = 0; round < 300; ++round) {
    auto runtime = std::make_unique<async::Runtime>(1, 1);
    ASSERT_EQ(test::run_awaitable(*runtime, client.get_text(server.url("/a"))), "a") << "round " << round;
    // Ends the runtime straight after the answer, when the client's thread may still be finishing
    // its side of the request.
    runtime.reset();
  }
}


// The quit's end of every request: one in flight on a server that never
// answers ends at once as cancelled, on every copy of the client, and so
// does every later one.
TEST(HttpClient, CloseEndsTheRequestsInFlightAndLaterOnesAsCancelled) {
  FakeHttpServer server;
  server.route_prefix("GET", "/", Reply::text("never sent"));
  server.fault("GET", "/", Fault::stall(0));
  auto client = http_client();
  const HttpClient copy = client;
  // Turns either ending into a string, so that the request in flight and the later one can be
  // compared in the same way.
  auto outcome = [](HttpClient c, std::string url) -> asio::awaitable<std::string> {
    try {
      co_await c.send(get(url));
      co_return "answered";
    } catch (const tw::Error& e) {
      co_return e.text() + (e.kind() == tw::ErrorKind::cancelled ? " (cancelled)" : "");
    }
  };
  std::future<std::string> in_flight =
      std::async(std::launch::async, [&] { return test::run_awaitable(outcome(copy, server.url("/slow"))); });
  // Polls for up to 5 seconds (500 times 10 ms) until the server has seen the request, so that
  // close() meets one really in flight.
  for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.requests().size(), 1u);
  const auto began = std::chrono::steady_clock::now();
  // Closes through one copy while the request runs on the other, which works only because copies
  // share their state.
  client.close();
  EXPECT_EQ(in_flight.get(), "HTTP client closed (cancelled)");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(test::run_awaitable(outcome(client, server.url("/later"))), "HTTP client closed (cancelled)");
  // The later request was turned down by the client itself; the server still knows only the first.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tw::http
