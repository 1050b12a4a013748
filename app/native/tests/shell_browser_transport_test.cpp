#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "base/text.hpp"
#include "command_harness.hpp"
#include "commands/music/commands.hpp"
#include "fake_java/path.hpp"
#include "launch/events.hpp"
#include "launch/output.hpp"
#include "platform/process.hpp"
#include "record/record.hpp"
#include "shell/browser_transport.hpp"
#include "shell/host_script.hpp"
#include "support/fixtures.hpp"
#include "support/hex.hpp"
#include "support/memory_room.hpp"

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::shell;

namespace {

struct RawReply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  bool has_header(std::string_view line) const { return head.find(std::string(line) + "\r\n") != std::string::npos; }
};

// A connected client socket (-1 when it cannot connect); reads and writes
// give up after `timeout_s`.
int connect_to(std::uint16_t port, int timeout_s = 10) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{timeout_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server sends until it closes; false when it did not close
// within the socket's timeout.
bool read_until_closed(int fd, std::string& all) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      all.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    return n == 0 || errno == ECONNRESET;
  }
}

RawReply parse_reply(const std::string& all) {
  RawReply r;
  auto split = all.find("\r\n\r\n");
  r.head = all.substr(0, split == std::string::npos ? all.size() : split + 2);
  if (split != std::string::npos) r.body = all.substr(split + 4);
  if (all.size() > 12) r.status = std::stoi(all.substr(9, 3));
  return r;
}

// Sends `request` as written and reads the answer until the server closes.
RawReply raw(std::uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  send_all(fd, request);
  std::string all;
  read_until_closed(fd, all);
  ::close(fd);
  return parse_reply(all);
}

// The resident size of this process (the server runs inside it), in KiB.
long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

int add(int a, int b) { return a + b; }

// A command that holds the command thread until the test lets it go: every
// connection with a command behind it stays busy meanwhile.
struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int entered = 0;
};
Hold& hold_state() {
  static Hold h;
  return h;
}
void hold() {
  Hold& h = hold_state();
  std::unique_lock lock(h.mu);
  ++h.entered;
  h.cv.notify_all();
  h.cv.wait(lock, [&] { return h.released; });
}
void fail_always() { throw Error("the disk is full"); }
void fail_with_bytes() { throw Error("cannot read /data/caf\xe9.txt"); }
void fail_unreached() {
  throw Error("GET https://api.example.org/v2/search: Couldn't resolve host name: Could not resolve host: api.example.org",
              ErrorKind::unreachable)
      .with_host("api.example.org");
}
void fail_unknown_version() {
  throw Error("unknown Minecraft version 1.21-caf\xc3\xa9 \"x\"", ErrorKind::unknown_version)
      .with_version("1.21-caf\xc3\xa9");
}

struct Transport {
  test::CommandHarness harness;
  app::CommandTable table;
  AssetScope assets;
  BrowserTransport server;

  explicit Transport(TransportLimits limits = {})
      : server(page_table(), assets,
               [this](app::Invocation inv) {
                 return app::dispatch_command(table, *harness.app, harness.handle, std::move(inv));
               },
               limits) {
    table.add(app::sync_command<&add>("add", {"a", "b"}));
    table.add(app::async_command<&fail_always>("fail_always", {}));
    table.add(app::sync_command<&fail_with_bytes>("fail_with_bytes", {}));
    table.add(app::sync_command<&hold>("hold", {}));
    table.add(app::async_command<&fail_unreached>("fail_unreached", {}));
    table.add(app::sync_command<&fail_unknown_version>("fail_unknown_version", {}));
    server.start();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  // A path of the transport ("/ipc/add") below this run's prefix.
  std::string at(const std::string& path) const { return server.prefix() + path.substr(1); }
  std::string get(const std::string& target, const std::string& extra = "") const {
    return "GET " + at(target) + " HTTP/1.1\r\nHost: " + host() + "\r\nCookie: tw_token=" + server.token() +
           "\r\nConnection: close\r\n" + extra + "\r\n";
  }
  std::string post_head(const std::string& target, std::size_t length, bool with_token = true) const {
    return "POST " + at(target) + " HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() + "\r\n" +
           (with_token ? "Cookie: tw_token=" + server.token() + "\r\n" : "") +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n";
  }
  std::string post(const std::string& target, const std::string& body) const {
    return "POST " + at(target) + " HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
           "\r\nCookie: tw_token=" + server.token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
};

// The transport's event stream read on a thread of its own until what has
// come satisfies `until`; the server must send something after that.
class EventStream {
 public:
  EventStream(const Transport& t, std::function<bool(const std::string&)> until)
      : cli_("127.0.0.1", t.server.port()) {
    cli_.set_read_timeout(10, 0);
    reader_ = std::thread([this, path = t.at("/events"), token = t.server.token(), until = std::move(until)] {
      cli_.Get(path, httplib::Headers{{"Cookie", "tw_token=" + token}}, [&](const char* data, std::size_t len) {
        std::lock_guard lock(mu_);
        received_.append(data, len);
        cv_.notify_all();
        return !until(received_);
      });
    });
  }
  ~EventStream() {
    if (reader_.joinable()) reader_.join();
  }

  // Whether `text` came within ten seconds.
  bool wait_for(const std::string& text) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.find(text) != std::string::npos; });
  }

  // Everything that came, once the stream has ended.
  const std::string& finish() {
    reader_.join();
    return received_;
  }

 private:
  httplib::Client cli_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string received_;
  std::thread reader_;
};

}  // namespace

TEST(ShellBrowserTransport, EveryRequestNeedsTheToken) {
  Transport t;
  const auto port = t.server.port();
  EXPECT_EQ(t.server.address(), "http://127.0.0.1:" + std::to_string(port) + t.server.prefix() + "?token=" + t.server.token());
  EXPECT_EQ(t.server.token().size(), 64u);

  const std::string host = "Host: " + t.host() + "\r\nConnection: close\r\n";
  const std::string prefix = t.server.prefix();
  ASSERT_TRUE(prefix.starts_with("/tw-") && prefix.ends_with("/")) << prefix;
  EXPECT_EQ(prefix.size(), std::string("/tw-/").size() + 16);
  EXPECT_EQ(raw(port, "GET " + prefix + " HTTP/1.1\r\n" + host + "\r\n").status, 403);
  EXPECT_EQ(raw(port, "GET " + prefix + "?token=wrong HTTP/1.1\r\n" + host + "\r\n").status, 403);
  EXPECT_EQ(raw(port, "GET " + prefix + "__host.js HTTP/1.1\r\n" + host + "Cookie: tw_token=nearly" + "\r\n\r\n").status,
            403);
  EXPECT_EQ(raw(port, "POST " + prefix + "ipc/add HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}").status, 403);
  EXPECT_EQ(raw(port, "GET " + prefix + "events HTTP/1.1\r\n" + host + "\r\n").status, 403);
  // The token at the root sets nothing: the cookie is for the prefix alone.
  EXPECT_EQ(raw(port, "GET /?token=" + t.server.token() + " HTTP/1.1\r\n" + host + "\r\n").status, 403);

  auto first = raw(port, "GET " + prefix + "?token=" + t.server.token() + " HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(first.status, 303);
  EXPECT_TRUE(first.has_header("Location: " + prefix));
  EXPECT_TRUE(
      first.has_header("Set-Cookie: tw_token=" + t.server.token() + "; HttpOnly; SameSite=Strict; Path=" + prefix));
  EXPECT_EQ(first.head.find("Path=/;"), std::string::npos);

  // With the token, nothing is served outside the prefix.
  for (const std::string target : {"/", "/index.html", "/__host.js", "/events"}) {
    EXPECT_EQ(raw(port, "GET " + target + " HTTP/1.1\r\n" + host + "Cookie: tw_token=" + t.server.token() + "\r\n\r\n")
                  .status,
              404)
        << target;
  }
  // A cookie of an earlier run, sent beside this run's, does not stand in the way.
  EXPECT_EQ(raw(port, "GET " + prefix + "__host.js HTTP/1.1\r\n" + host + "Cookie: tw_token=earlier; tw_token=" +
                          t.server.token() + "\r\n\r\n")
                .status,
            200);

  auto page = raw(port, t.get("/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.has_header("Content-Security-Policy: " + content_security_policy(page_table(), "/index.html")));
  EXPECT_EQ(page.body, decompress(*find_exact(page_table(), "/index.html")));

  auto by_header = raw(port, "GET " + prefix + "__host.js HTTP/1.1\r\n" + host + "X-TW-Token: " + t.server.token() + "\r\n\r\n");
  EXPECT_EQ(by_header.status, 200);
  EXPECT_EQ(by_header.body, browser_host_script());
}

TEST(ShellBrowserTransport, APageAskedForWithoutTheKeySaysWhereTheKeyIs) {
  Transport t;
  const auto port = t.server.port();
  const std::string host = "Host: " + t.host() + "\r\nConnection: close\r\n";
  const std::string prefix = t.server.prefix();
  const std::string navigate = "Sec-Fetch-Mode: navigate\r\nAccept: text/html,*/*\r\n";
  const std::string sentence = "Open the address the launcher printed";
  struct Case {
    std::string request;
    bool page;
  };
  const std::vector<Case> cases = {
      // The address bar without the token, or with a wrong one.
      {"GET " + prefix + " HTTP/1.1\r\n" + host + navigate + "\r\n", true},
      {"GET " + prefix + "?token=wrong HTTP/1.1\r\n" + host + navigate + "\r\n", true},
      // An address of an earlier run: another prefix, its own token.
      {"GET /tw-0123456789abcdef/?token=" + std::string(64, 'a') + " HTTP/1.1\r\n" + host + navigate + "\r\n", true},
      {"GET " + prefix + " HTTP/1.1\r\n" + host + "Accept: text/html\r\nCookie: tw_token=earlier\r\n\r\n", true},
      {"HEAD " + prefix + " HTTP/1.1\r\n" + host + navigate + "\r\n", true},
      // Not a page: a script's request, or a page's fetch that says so.
      {"GET " + prefix + "__host.js HTTP/1.1\r\n" + host + "Accept: */*\r\n\r\n", false},
      {"GET " + prefix + " HTTP/1.1\r\n" + host + "Sec-Fetch-Mode: cors\r\nAccept: text/html\r\n\r\n", false},
      {"GET " + prefix + "events HTTP/1.1\r\n" + host + "Accept: text/event-stream\r\n\r\n", false},
      {"POST " + prefix + "ipc/add HTTP/1.1\r\n" + host + navigate + "Content-Length: 2\r\n\r\n{}", false},
  };
  for (const auto& c : cases) {
    const RawReply r = raw(port, c.request);
    EXPECT_EQ(r.status, 403) << c.request;
    if (c.page) {
      EXPECT_TRUE(r.has_header("Content-Type: text/html; charset=utf-8")) << c.request;
      EXPECT_TRUE(r.has_header("Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'")) << c.request;
      if (!c.request.starts_with("HEAD")) {
        EXPECT_NE(r.body.find(sentence), std::string::npos) << c.request;
        EXPECT_EQ(r.body.find("<script"), std::string::npos);
        EXPECT_EQ(r.body.find(t.server.token()), std::string::npos) << "the page never holds the key";
      }
    } else {
      EXPECT_EQ(r.body, "Forbidden") << c.request;
    }
  }
  // A foreign Host is refused as before, whatever it asks for.
  EXPECT_EQ(raw(port, "GET " + prefix + " HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n" + navigate + "\r\n").body,
            "Forbidden");
}

TEST(ShellBrowserTransport, ForeignHostOrOriginIsRefused) {
  Transport t;
  const auto port = t.server.port();
  const std::string cookie = "Cookie: tw_token=" + t.server.token() + "\r\nConnection: close\r\n";
  const std::string other_port = std::to_string(port == 65535 ? 1 : port + 1);
  struct Case {
    std::string headers;
    int status;
  } cases[] = {
      {"Host: " + t.host() + "\r\n", 200},
      {"Host: localhost:" + std::to_string(port) + "\r\n", 200},
      {"Host: " + t.host() + "\r\nOrigin: http://" + t.host() + "\r\n", 200},
      {"", 403},
      {"Host: evil.example\r\n", 403},
      {"Host: evil.example:" + std::to_string(port) + "\r\n", 403},
      {"Host: 127.0.0.1:" + other_port + "\r\n", 403},
      {"Host: " + t.host() + "\r\nHost: evil.example\r\n", 400},
      {"Host: " + t.host() + "\r\nOrigin: http://evil.example\r\n", 403},
      {"Host: " + t.host() + "\r\nOrigin: https://" + t.host() + "\r\n", 403},
      {"Host: " + t.host() + "\r\nOrigin: null\r\n", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raw(port, "GET " + t.at("/index.html") + " HTTP/1.1\r\n" + c.headers + cookie + "\r\n").status, c.status) << c.headers;
  }
  // A command from a foreign page is refused before it runs.
  auto req = t.post("/ipc/add", R"({"a":1,"b":2})");
  req.replace(req.find("Origin: http://"), std::string("Origin: http://").size() + t.host().size(),
              "Origin: http://evil.example");
  EXPECT_EQ(raw(port, req).status, 403);
}

TEST(ShellBrowserTransport, CommandsReachTheDispatcherAndReply) {
  Transport t;
  const auto port = t.server.port();
  auto ok = raw(port, t.post("/ipc/add", R"({"a":2,"b":40})"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.has_header("Content-Type: application/json"));
  EXPECT_EQ(ok.body, "42");

  struct Case {
    std::string target, body, reply;
  } failures[] = {
      {"/ipc/add", R"({"a":2})", R"("invalid args `b` for command `add`: command add missing required key b")"},
      {"/ipc/add", R"({"a":2,"b":1,"a":3})", R"("invalid args `a` for command `add`: duplicate field `a`")"},
      {"/ipc/fail_always", "{}", R"("the disk is full")"},
      {"/ipc/no_such_command", "{}", R"("Command no_such_command not found")"},
  };
  for (const auto& c : failures) {
    auto r = raw(port, t.post(c.target, c.body));
    EXPECT_EQ(r.status, 400) << c.target;
    EXPECT_EQ(r.body, c.reply) << c.target;
  }
  EXPECT_EQ(raw(port, t.get("/ipc/add")).status, 405);

  // Several requests on one kept-alive connection, answered in order.
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(10, 0);
  httplib::Headers h{{"X-TW-Token", t.server.token()}};
  for (int i = 0; i < 3; ++i) {
    auto r = cli.Post(t.at("/ipc/add"), h, R"({"a":)" + std::to_string(i) + R"(,"b":1})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, std::to_string(i + 1));
  }
}

TEST(ShellBrowserTransport, ARefusalOfAKindThePageWordsNamesItInAHeaderBesideItsText) {
  Transport t;
  const auto port = t.server.port();
  // The header's value, decoded; empty when the answer has none.
  auto failure_of = [](const RawReply& r) -> std::string {
    const std::string name = "\r\n" + std::string(failure_header) + ": ";
    const auto at = r.head.find(name);
    if (at == std::string::npos) return "";
    const auto from = at + name.size();
    return text::percent_decode(r.head.substr(from, r.head.find("\r\n", from) - from));
  };
  struct Case {
    std::string target, reply, failure;
  } cases[] = {
      {"/ipc/fail_unreached",
       R"("GET https://api.example.org/v2/search: Couldn't resolve host name: Could not resolve host: api.example.org")",
       R"({"kind":"unreachable","host":"api.example.org"})"},
      {"/ipc/fail_unknown_version", R"("unknown Minecraft version 1.21-caf\u00e9 \"x\"")",
       R"({"kind":"unknown_version","version":"1.21-caf\u00e9"})"},
      {"/ipc/fail_always", R"("the disk is full")", ""},
      {"/ipc/no_such_command", R"("Command no_such_command not found")", ""},
  };
  for (const auto& c : cases) {
    auto r = raw(port, t.post(c.target, "{}"));
    EXPECT_EQ(r.status, 400) << c.target;
    // The refusal is its text alone, as for any other.
    EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(c.reply)) << c.target;
    const std::string failure = failure_of(r);
    if (c.failure.empty())
      EXPECT_EQ(failure, "") << c.target;
    else
      EXPECT_EQ(nlohmann::json::parse(failure), nlohmann::json::parse(c.failure)) << c.target << " " << r.head;
  }
  // An answer that is no refusal names no kind.
  EXPECT_EQ(failure_of(raw(port, t.post("/ipc/add", R"({"a":2,"b":40})"))), "");
}

TEST(ShellBrowserTransport, RepliesAndEventsAreValidUtf8) {
  Transport t;
  const auto port = t.server.port();
  struct Case {
    std::string target, reply;
  } cases[] = {
      {"/ipc/get_%ff", "\"Command get_\xEF\xBF\xBD not found\""},
      {"/ipc/get_%c3%28x", "\"Command get_\xEF\xBF\xBD(x not found\""},
      {"/ipc/fail_with_bytes", "\"cannot read /data/caf\xEF\xBF\xBD.txt\""},
  };
  for (const auto& c : cases) {
    auto r = raw(port, t.post(c.target, "{}"));
    EXPECT_EQ(r.status, 400) << c.target;
    EXPECT_EQ(r.body, c.reply) << c.target;
    EXPECT_TRUE(text::is_valid_utf8(r.body)) << c.target;
  }

  EventStream events(t, [](const std::string& received) {
    return received.find("\n\n", received.find("event: last")) != std::string::npos;
  });
  EXPECT_TRUE(events.wait_for(": ready"));
  t.server.emit("file-seen", "{\"path\":\"/data/caf\xe9.txt\"}");
  t.server.emit("last", "null");
  const std::string& received = events.finish();
  EXPECT_NE(received.find("event: file-seen\ndata: {\"path\":\"/data/caf\xEF\xBF\xBD.txt\"}\n\n"), std::string::npos)
      << received;
  EXPECT_TRUE(text::is_valid_utf8(received));
}

TEST(ShellBrowserTransport, RefusedRequestsAreAnsweredWithoutTheirBody) {
  Transport t;
  const auto port = t.server.port();
  ASSERT_EQ(raw(port, t.get("/__host.js")).status, 200);

  // The answer comes on the head alone: the body announced is never waited for.
  struct Case {
    std::string head;
    int status;
  } heads[] = {
      {t.post_head("/ipc/add", 1000, false), 403},
      {t.post_head("/ipc/add", max_command_body_bytes + 1), 413},
      {t.post_head("/ipc/add", 64 * 1024 * 1024), 413},
  };
  for (const auto& c : heads) {
    int fd = connect_to(port, 5);
    ASSERT_GE(fd, 0);
    send_all(fd, c.head);
    std::string all;
    EXPECT_TRUE(read_until_closed(fd, all)) << c.head;
    ::close(fd);
    EXPECT_EQ(parse_reply(all).status, c.status) << c.head;
  }

  // Many connections without the token sending large bodies: none of it is
  // kept, so the process does not grow.
  const std::string chunk(256 * 1024, 'x');
  const long before = resident_kib();
  std::vector<int> fds;
  for (int i = 0; i < 40; ++i) {
    int fd = connect_to(port, 2);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    send_all(fd, t.post_head("/ipc/add", 64 * 1024 * 1024, false));
    for (int k = 0; k < 16; ++k) send_all(fd, chunk);  // 4 MiB each, stops once refused
  }
  const long after = resident_kib();
  for (int fd : fds) ::close(fd);
  EXPECT_LT(after - before, 8 * 1024) << "resident size grew from " << before << " KiB to " << after << " KiB";

  // A command body up to the cap is read and served.
  std::string body = R"({"a":1,"b":2})";
  body.resize(max_command_body_bytes, ' ');
  auto whole = raw(port, t.post("/ipc/add", body));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "3");
}

TEST(ShellBrowserTransport, SlowAndIdleConnectionsAreClosedAfterTheDeadline) {
  Transport t(TransportLimits{.request_deadline = std::chrono::milliseconds(300)});
  const auto port = t.server.port();
  const std::string half_head = "GET " + t.at("/index.html") + " HTTP/1.1\r\nHost: " + t.host() + "\r\n";
  const std::string kept_alive = "GET " + t.at("/__host.js") + " HTTP/1.1\r\nHost: " + t.host() + "\r\nCookie: tw_token=" +
                                 t.server.token() + "\r\n\r\n";
  struct Case {
    std::string name, sent;
    int status;  // of the answer before the close; 0: none
  } cases[] = {
      {"nothing sent", "", 0},
      {"half a head", half_head, 0},
      {"a command's body cut short", t.post_head("/ipc/add", 100) + "{\"a\":", 0},
      {"kept alive after an answer", kept_alive, 200},
  };
  std::vector<int> fds;
  for (const auto& c : cases) {
    int fd = connect_to(port, 5);
    ASSERT_GE(fd, 0);
    send_all(fd, c.sent);
    fds.push_back(fd);
  }
  // Meanwhile a proper client is served.
  EXPECT_EQ(raw(port, t.get("/__host.js")).status, 200);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    std::string all;
    EXPECT_TRUE(read_until_closed(fds[i], all)) << cases[i].name << ": not closed";
    EXPECT_EQ(parse_reply(all).status, cases[i].status) << cases[i].name;
    ::close(fds[i]);
  }
}

TEST(ShellBrowserTransport, ConnectionsBeyondTheCapDoNotLockOutAProperClient) {
  // A deadline far beyond the test: only the cap's handling lets clients in.
  Transport t(TransportLimits{.request_deadline = std::chrono::minutes(5), .max_connections = 32});
  const auto port = t.server.port();

  // An open event stream is in use and stays.
  EventStream events(
      t, [](const std::string& received) { return received.find("event: after\n") != std::string::npos; });
  EXPECT_TRUE(events.wait_for(": ready"));

  std::vector<int> silent;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_to(port, 5);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(raw(port, t.get("/__host.js")).status, 200) << i;
  auto ok = raw(port, t.post("/ipc/add", R"({"a":2,"b":3})"));
  EXPECT_EQ(ok.body, "5");

  // The silent ones beyond the cap were closed.
  std::size_t open = 0;
  for (int fd : silent) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
    ::close(fd);
  }
  EXPECT_LE(open, 32u);

  t.server.emit("after", "1");
  const std::string& received = events.finish();
  EXPECT_NE(received.find("event: after\ndata: 1\n\n"), std::string::npos) << received;
}

// An event stream on a raw socket: the descriptor once ": ready" came, -1
// with the refusal's answer in `refused` otherwise.
int open_stream(const Transport& t, RawReply* refused = nullptr) {
  int fd = connect_to(t.server.port(), 5);
  if (fd < 0) return -1;
  send_all(fd, "GET " + t.at("/events") + " HTTP/1.1\r\nHost: " + t.host() + "\r\nCookie: tw_token=" +
                   t.server.token() + "\r\n\r\n");
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos || got.find(": ready\n\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (got.starts_with("HTTP/1.1 ") && !got.starts_with("HTTP/1.1 200") && got.find("\r\n\r\n") != std::string::npos) {
      // A refusal: read it to its end.
      read_until_closed(fd, got);
      break;
    }
  }
  if (got.starts_with("HTTP/1.1 200") && got.find(": ready\n\n") != std::string::npos) return fd;
  if (refused) *refused = parse_reply(got);
  ::close(fd);
  return -1;
}

// Whether `text` arrives on the stream `fd` within the socket's timeout.
bool stream_gets(int fd, const std::string& text) {
  std::string got;
  char buf[4096];
  while (got.find(text) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Event streams hold no slot of the connections: a crowd of connections
// that never send a request cannot close one, and a stream beyond their own
// cap is answered with a refusal the page can read, not cut off.
TEST(ShellBrowserTransport, EventStreamsAreNeverClosedToMakeRoomAndARefusalIsAnAnswer) {
  Transport t(TransportLimits{.request_deadline = std::chrono::minutes(5), .max_connections = 4, .max_streams = 3});
  const auto port = t.server.port();
  std::vector<int> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(open_stream(t));
    ASSERT_GE(streams.back(), 0) << i;
  }
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    const int fd = connect_to(port, 5);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  EXPECT_EQ(raw(port, t.post("/ipc/add", R"({"a":2,"b":3})")).body, "5");

  RawReply refused;
  EXPECT_EQ(open_stream(t, &refused), -1);
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(refused.has_header("Retry-After: 1")) << refused.head;
  EXPECT_EQ(refused.body, "Too many pages of this launcher are open: this page tries again in a moment.");

  t.server.emit("after", "1");
  for (int fd : streams) EXPECT_TRUE(stream_gets(fd, "event: after\ndata: 1\n\n"));

  // A page that goes makes room for the next one's stream.
  ::close(streams.back());
  streams.pop_back();
  int again = -1;
  for (int i = 0; i < 50 && again < 0; ++i) {
    again = open_stream(t);
    if (again < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(again, 0);
  streams.push_back(again);
  t.server.emit("later", "2");
  for (int fd : streams) EXPECT_TRUE(stream_gets(fd, "event: later\ndata: 2\n\n"));
  for (int fd : streams) ::close(fd);
  for (int fd : silent) ::close(fd);
}

// With every connection busy, one more is told so with an answer it can
// read, and the transport serves again once they are done.
TEST(ShellBrowserTransport, AConnectionWithNoRoomIsAnsweredNotCut) {
  Transport t(TransportLimits{.request_deadline = std::chrono::minutes(5), .max_connections = 3});
  const auto port = t.server.port();
  {
    std::lock_guard lock(hold_state().mu);
    hold_state().released = false;
    hold_state().entered = 0;
  }
  // The first holds the command thread; the two behind it wait their turn.
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) {
    const int fd = connect_to(port, 10);
    ASSERT_GE(fd, 0);
    send_all(fd, t.post("/ipc/hold", "{}"));
    busy.push_back(fd);
    if (i == 0) {
      std::unique_lock lock(hold_state().mu);
      ASSERT_TRUE(hold_state().cv.wait_for(lock, std::chrono::seconds(10), [] { return hold_state().entered == 1; }));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const std::string& request : {t.get("/events"), t.post("/ipc/add", R"({"a":2,"b":3})")}) {
    const RawReply told = raw(port, request);
    EXPECT_EQ(told.status, 503) << request;
    EXPECT_TRUE(told.has_header("Retry-After: 1")) << told.head;
    EXPECT_EQ(told.body, "The launcher has too many connections open: try again in a moment.");
  }
  {
    std::lock_guard lock(hold_state().mu);
    hold_state().released = true;
  }
  hold_state().cv.notify_all();
  for (int fd : busy) {
    std::string all;
    EXPECT_TRUE(read_until_closed(fd, all));
    EXPECT_EQ(parse_reply(all).status, 200) << all;
    ::close(fd);
  }
  EXPECT_EQ(raw(port, t.post("/ipc/add", R"({"a":2,"b":3})")).body, "5");
}

// Thirty pages, each with its event stream and its own kept-alive
// connection for commands: every stream stays and hears every event, and
// every command is answered.
TEST(ShellBrowserTransport, ThirtyPagesKeepTheirStreams) {
  Transport t;
  constexpr int kPages = 30;
  std::vector<int> streams;
  for (int i = 0; i < kPages; ++i) {
    streams.push_back(open_stream(t));
    ASSERT_GE(streams.back(), 0) << i;
  }
  std::atomic<int> answered{0};
  std::vector<std::thread> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.emplace_back([&, i] {
      httplib::Client cli("127.0.0.1", t.server.port());
      cli.set_keep_alive(true);
      cli.set_read_timeout(10, 0);
      httplib::Headers h{{"X-TW-Token", t.server.token()}};
      for (int k = 0; k < 5; ++k) {
        for (int attempt = 0; attempt < 3; ++attempt) {
          auto r = cli.Post(t.at("/ipc/add"), h, R"({"a":)" + std::to_string(i) + R"(,"b":1})", "application/json");
          if (r && r->status == 200 && r->body == std::to_string(i + 1)) {
            ++answered;
            break;
          }
        }
      }
    });
  }
  for (auto& p : pages) p.join();
  EXPECT_EQ(answered.load(), kPages * 5);
  t.server.emit("all", "3");
  int heard = 0;
  for (int fd : streams) heard += stream_gets(fd, "event: all\ndata: 3\n\n");
  EXPECT_EQ(heard, kPages);
  for (int fd : streams) ::close(fd);
}

// Complete requests without the token are refused, and a refused connection
// lingers a moment for the client's last bytes; a flood of them must not
// hold the slots the token holder needs.
TEST(ShellBrowserTransport, AFloodOfRefusedRequestsDoesNotLockOutTheTokenHolder) {
  Transport t(TransportLimits{.request_deadline = std::chrono::minutes(5), .max_connections = 32});
  const auto port = t.server.port();
  const std::string refused = t.post_head("/ipc/add", 13, false) + R"({"a":2,"b":3})";
  std::vector<int> flood;
  int passed = 0;
  for (int round = 0; round < 30; ++round) {
    // Each sends its request whole and never reads nor closes.
    for (int i = 0; i < 7; ++i) {
      const int fd = connect_to(port, 5);
      ASSERT_GE(fd, 0);
      send_all(fd, refused);
      flood.push_back(fd);
    }
    passed += raw(port, t.post("/ipc/add", R"({"a":2,"b":3})")).body == "5";
  }
  EXPECT_EQ(passed, 30);
  // The refused ones were answered before they were let go.
  std::string answer;
  read_until_closed(flood.back(), answer);
  EXPECT_EQ(parse_reply(answer).status, 403);
  for (int fd : flood) ::close(fd);
}

TEST(ShellBrowserTransport, AcceptingPausesWhenOutOfDescriptors) {
  Transport t;
  const auto port = t.server.port();
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);

  // Client sockets made first, then not one descriptor left: connected, they
  // wait in the backlog while the server's accept fails with EMFILE.
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  int highest = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) highest = std::max(highest, std::stoi(e.path().filename()));
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(highest) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(clients[0])) >= 0;) fillers.push_back(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected = 0;
  for (int fd : clients) connected += ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;

  rusage start{};
  ::getrusage(RUSAGE_SELF, &start);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  rusage end{};
  ::getrusage(RUSAGE_SELF, &end);
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  for (int fd : clients) ::close(fd);

  auto seconds = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  EXPECT_EQ(connected, 4);
  EXPECT_LT(seconds(end) - seconds(start), 0.1) << "the accept loop spun while out of descriptors";
  // Descriptors back, serving goes on.
  EXPECT_EQ(raw(port, t.get("/__host.js")).status, 200);
}

TEST(ShellBrowserTransport, AssetsOnlyFromGrantedFoldersWithRanges) {
  Transport t;
  test::TempDir dir;
  std::string song;
  for (int i = 0; i < 1000; ++i) song.push_back(static_cast<char>('a' + i % 26));
  test::write_file(dir / "granted/music/song.mp3", song);
  test::write_file(dir / "granted-twin/x.png", "twin");
  test::write_file(dir / "outside/secret.txt", "secret");
  fs::create_symlink(dir / "outside/secret.txt", dir / "granted/link.txt");
  fs::create_symlink(dir / "outside", dir / "granted/outdir");
  fs::create_symlink(dir / "granted/music/song.mp3", dir / "outside/into-granted.mp3");
  t.assets.allow(dir / "granted");

  const auto port = t.server.port();
  auto url = [&](const fs::path& p) { return "/asset/" + text::percent_encode_segment(p.string()); };
  auto encoded = [&](const fs::path& p) {
    std::string out = "/asset/";
    for (unsigned char c : p.string()) {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
    return out;
  };

  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {encoded(dir / "outside/secret.txt"), 403},
      {encoded(dir / "granted/link.txt"), 403},
      {encoded(dir / "granted/outdir/secret.txt"), 403},
      {encoded(dir / "granted-twin/x.png"), 403},
      {encoded(dir.path().string() + "/granted/../outside/secret.txt"), 403},
      {encoded(dir / "granted"), 403},
      {"/asset/etc%2Fpasswd", 403},
      {encoded(dir / "granted/missing.mp3"), 404},
      {encoded(dir / "outside/into-granted.mp3"), 200},
      {encoded(dir / "granted/music/song.mp3"), 200},
      {url(dir / "granted/music/song.mp3"), 200},
  };
  for (const auto& c : cases) EXPECT_EQ(raw(port, t.get(c.target)).status, c.status) << c.target;

  const std::string target = encoded(dir / "granted/music/song.mp3");
  auto whole = raw(port, t.get(target));
  EXPECT_EQ(whole.body, song);
  EXPECT_TRUE(whole.has_header("Content-Type: audio/mpeg"));
  EXPECT_TRUE(whole.has_header("Accept-Ranges: bytes"));

  struct RangeCase {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  } ranges[] = {
      {"bytes=10-19", 206, "bytes 10-19/1000", song.substr(10, 10)},
      {"bytes=990-", 206, "bytes 990-999/1000", song.substr(990)},
      {"bytes=-5", 206, "bytes 995-999/1000", song.substr(995)},
      {"bytes=900-5000", 206, "bytes 900-999/1000", song.substr(900)},
      {"bytes=1000-", 416, "bytes */1000", ""},
      {"bytes=0-1,5-6", 200, "", song},
      {"items=0-1", 200, "", song},
  };
  for (const auto& c : ranges) {
    auto r = raw(port, t.get(target, "Range: " + c.range + "\r\n"));
    EXPECT_EQ(r.status, c.status) << c.range;
    if (!c.content_range.empty()) {
      EXPECT_TRUE(r.has_header("Content-Range: " + c.content_range)) << r.head;
    }
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body) << c.range;
    }
  }
}

// A folder the player chooses becomes playable by the page: its files are
// served from the asset address, and nothing outside it is.
TEST(ShellBrowserTransport, ChosenMusicFolderIsServedAndNothingElse) {
  Transport t;
  t.harness.handle.grant_music_folders = [&t](const std::vector<fs::path>& f) { t.assets.allow_listed(f); };
  app::register_music_commands(t.table);
  test::TempDir dir;
  const std::string song(300, 's');
  test::write_file(dir / "songs/a.mp3", song);
  test::write_file(dir / "other/b.mp3", "other");
  const auto port = t.server.port();

  auto asset = [](const fs::path& p) { return "/asset/" + text::percent_encode_segment(p.string()); };
  EXPECT_EQ(raw(port, t.get(asset(dir / "songs/a.mp3"))).status, 403);

  const std::string folder = (dir / "songs").string();
  auto set = raw(port, t.post("/ipc/music_set_folders", R"({"folders":[")" + folder + R"("]})"));
  ASSERT_EQ(set.status, 200) << set.body;

  auto part = raw(port, t.get(asset(dir / "songs/a.mp3"), "Range: bytes=10-19\r\n"));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, song.substr(10, 10));
  EXPECT_EQ(raw(port, t.get(asset(dir / "other/b.mp3"))).status, 403);
  EXPECT_NE(test::read_file(t.harness.dir / "settings.json").find(folder), std::string::npos);
}

// A folder's grant lasts while it is on the list: one that leaves it, by
// the page's command or the in-game client's, is refused again, and what
// stays on it keeps being served.
TEST(ShellBrowserTransport, AFolderThatLeavesTheMusicListIsRefusedAgain) {
  Transport t;
  t.harness.handle.grant_music_folders = [&t](const std::vector<fs::path>& f) { t.assets.allow_listed(f); };
  app::register_music_commands(t.table);
  test::TempDir dir;
  test::write_file(dir / "songs/a.mp3", "song");
  test::write_file(dir / "private/shadow", "secret");
  fs::create_symlink(dir / "private", dir / "songs-link");
  const auto port = t.server.port();
  auto asset = [](const fs::path& p) { return "/asset/" + text::percent_encode_segment(p.string()); };
  auto set_folders = [&](const std::vector<fs::path>& folders) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : folders) list.push_back(f.string());
    auto reply = raw(port, t.post("/ipc/music_set_folders", nlohmann::json{{"folders", list}}.dump()));
    ASSERT_EQ(reply.status, 200) << reply.body;
  };

  set_folders({dir / "songs", dir / "private"});
  EXPECT_EQ(raw(port, t.get(asset(dir / "private/shadow"))).status, 200);
  set_folders({dir / "songs"});
  EXPECT_EQ(raw(port, t.get(asset(dir / "private/shadow"))).status, 403);
  EXPECT_EQ(raw(port, t.get(asset(dir / "songs/a.mp3"))).status, 200);
  // Granted through a link, withdrawn with it.
  set_folders({dir / "songs-link"});
  EXPECT_EQ(raw(port, t.get(asset(dir / "private/shadow"))).status, 200);
  set_folders({});
  EXPECT_EQ(raw(port, t.get(asset(dir / "private/shadow"))).status, 403);
  EXPECT_EQ(raw(port, t.get(asset(dir / "songs/a.mp3"))).status, 403);

  // Reading the library grants the list as stored, and no more.
  t.harness.app->launcher_settings.with([&](files::Settings& s) { s.music_folders = {(dir / "songs").string()}; });
  ASSERT_EQ(raw(port, t.post("/ipc/music_library", "{}")).status, 200);
  EXPECT_EQ(raw(port, t.get(asset(dir / "songs/a.mp3"))).status, 200);
  EXPECT_EQ(raw(port, t.get(asset(dir / "private/shadow"))).status, 403);
}

TEST(ShellBrowserTransport, EmittedEventsReachTheEventStreamInOrder) {
  Transport t;
  std::atomic<bool> done{false};
  EventStream events(t, [&](const std::string&) { return done.load(); });
  ASSERT_TRUE(events.wait_for(": ready\n\n"));
  t.server.emit("task-progress", R"({"id":"task-1","done":1})");
  t.server.emit("theme-changed", "\"dark\"");
  t.server.emit("multi", "{\n\"a\": 1\n}");
  EXPECT_TRUE(events.wait_for("event: multi\n"));
  done = true;
  t.server.emit("last", "null");
  const std::string& received = events.finish();
  const auto first = received.find("event: task-progress\ndata: {\"id\":\"task-1\",\"done\":1}\n\n");
  const auto second = received.find("event: theme-changed\ndata: \"dark\"\n\n");
  const auto third = received.find("event: multi\ndata: {\ndata: \"a\": 1\ndata: }\n\n");
  ASSERT_NE(first, std::string::npos) << received;
  ASSERT_NE(second, std::string::npos) << received;
  ASSERT_NE(third, std::string::npos) << received;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST(ShellByteRange, HeaderForms) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    ByteRange::Kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {std::nullopt, 10, ByteRange::Kind::whole, 0, 0},
      {"bytes=0-0", 10, ByteRange::Kind::part, 0, 0},
      {"bytes=3-", 10, ByteRange::Kind::part, 3, 9},
      {"bytes=-20", 10, ByteRange::Kind::part, 0, 9},
      {"bytes=-0", 10, ByteRange::Kind::unsatisfiable, 0, 0},
      {"bytes=10-", 10, ByteRange::Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, ByteRange::Kind::unsatisfiable, 0, 0},
      {"bytes=5-3", 10, ByteRange::Kind::whole, 0, 0},
      {"bytes=a-3", 10, ByteRange::Kind::whole, 0, 0},
      {"bytes=18446744073709551616-", 10, ByteRange::Kind::whole, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_byte_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header.value_or("none");
    if (r.kind == ByteRange::Kind::part) {
      EXPECT_EQ(r.first, c.first) << *c.header;
      EXPECT_EQ(r.last, c.last) << *c.header;
    }
  }
}

// Where the stream test below stopped: a child process gives back a number.
enum BehindStep : long {
  behind_passed = 1,
  behind_no_connection,
  behind_no_stream,
  behind_too_little_sent,
  behind_not_closed,
  behind_too_much_after_close,
  behind_nothing_again,
};

// A game prints millions of short lines while a page's event stream reads
// nothing: its output goes the way the watcher sends it, one "game-log" per
// tick, and the stream, once it is too far behind, is closed instead of
// holding the rest; the launcher's memory stays within a fixed room and the
// page's next stream gets the events after it.
TEST(ShellBrowserTransport, AStreamTooFarBehindIsClosedAndHoldsNothingMore) {
  test::TempDir dir;
  test::write_file(dir / "script", "repeat 6000000 " + test::to_hex("a line of the game 012345678\n") + "\n");
  const TransportLimits limits;
  // How much of a game's output reaches the stream depends on how fast this
  // machine takes the pending lines (the rest are left out, as in a real
  // launch): the game runs again until three times the bound has been sent,
  // far more than the bound and the kernel's send buffer together.
  const std::size_t enough = 3 * limits.max_stream_backlog_bytes;
  const long got = test::with_memory_room(128ull << 20, [&]() -> long {
    AssetScope assets;
    BrowserTransport server(page_table(), assets, [](app::Invocation) { return false; }, limits);
    server.start();
    const std::string request = "GET " + server.prefix() + "events HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(server.port()) + "\r\nCookie: tw_token=" + server.token() + "\r\n\r\n";
    // A small receive window: the page takes nearly nothing off the launcher.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return behind_no_connection;
    send_all(fd, request);
    std::string head;
    char c;
    while (head.find(": ready\n\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    if (head.find("200 OK") == std::string::npos || head.find(": ready\n\n") == std::string::npos)
      return behind_no_stream;

    std::size_t sent = 0;
    for (int run = 0; run < 10 && sent < enough; ++run) {
      platform::SpawnOptions opts;
      opts.program = TW_FAKE_JAVA;
      opts.env = {{"FAKE_JAVA_SCRIPT", (dir / "script").string()}};
      auto spawned = platform::spawn_process(opts);
      auto pending = std::make_shared<launch::PendingLines>();
      std::atomic<bool> done{false};
      std::thread reader([&, out = std::move(spawned.out)]() mutable {
        launch::read_game_output(std::move(out), nullptr, pending);
        done = true;
      });
      for (bool last = false; !last;) {
        last = done.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        launch::GameLogEvent event{"inst", launch::take_pending(*pending)};
        if (event.lines.empty()) continue;
        std::string json = record::write_json(event);
        sent += json.size();
        server.emit("game-log", std::move(json));
      }
      reader.join();
      spawned.process->wait();
    }
    if (sent < enough) return behind_too_little_sent;

    // The stream was closed: what it had been sent ends with the end of
    // the connection, not with every line.
    std::string rest;
    const bool closed = read_until_closed(fd, rest);
    ::close(fd);
    if (!closed) return behind_not_closed;
    if (rest.size() > (64u << 20)) return behind_too_much_after_close;

    // A stream opened again gets what comes next.
    std::atomic<bool> seen{false};
    std::string received;
    httplib::Client cli("127.0.0.1", server.port());
    cli.set_read_timeout(20, 0);
    std::thread again([&] {
      cli.Get(server.prefix() + "events", httplib::Headers{{"Cookie", "tw_token=" + server.token()}},
              [&](const char* data, std::size_t len) {
                received.append(data, len);
                if (received.find(": ready\n\n") != std::string::npos && !seen.exchange(true))
                  server.emit("after", "1");
                return received.find("event: after\ndata: 1\n\n") == std::string::npos;
              });
    });
    again.join();
    server.stop();
    return received.find("event: after\ndata: 1\n\n") != std::string::npos ? behind_passed : behind_nothing_again;
  });
  EXPECT_EQ(got, behind_passed);
}
