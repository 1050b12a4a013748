#include "shell/browser_transport.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/completion_condition.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/error_code.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <openssl/crypto.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/seal.hpp"
#include "shell/admission.hpp"
#include "shell/host_script.hpp"

namespace tw::shell {

namespace {

using asio::ip::tcp;

constexpr std::size_t max_header_bytes = 64 * 1024;
// A refused request's answer goes out and the sending side closes; what the
// client still sends is given a moment to arrive, up to this much, and is
// thrown away unread, so the answer is not lost to a reset.
constexpr std::size_t max_lingering_bytes = 64 * 1024;
constexpr std::chrono::milliseconds max_linger{1000};
// How long accepting waits when the process is out of descriptors.
constexpr std::chrono::milliseconds accept_pause{250};
constexpr std::size_t file_chunk = 64 * 1024;

struct Request {
  std::string method;
  std::string target;
  std::string path;   // before "?", still encoded
  std::string query;  // after "?"
  bool http10 = false;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string_view> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return std::string_view(it->second);
  }
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool parse_head(std::string_view head, Request& req) {
  auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return false;
  std::string_view line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  req.http10 = version == "HTTP/1.0";
  if (req.target.empty() || req.target.front() != '/') return false;
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view h = head.substr(pos, end - pos);
    pos = end + 2;
    if (h.empty()) break;
    auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string name = text::ascii_lower(h.substr(0, colon));
    std::string value(trim(h.substr(colon + 1)));
    // A repeated Host could be read differently by a proxy in front.
    if (name == "host" && req.headers.count(name)) return false;
    auto [it, fresh] = req.headers.emplace(name, value);
    if (!fresh) it->second += ", " + value;
  }
  return true;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return text::percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Every value of the cookie `name`: a browser may still hold one of an
// earlier run, sent beside this run's.
std::vector<std::string> cookie_values(std::string_view cookies, std::string_view name) {
  std::vector<std::string> out;
  while (!cookies.empty()) {
    auto semi = cookies.find(';');
    std::string_view c = trim(cookies.substr(0, semi));
    auto eq = c.find('=');
    if (eq != std::string_view::npos && trim(c.substr(0, eq)) == name) out.emplace_back(trim(c.substr(eq + 1)));
    if (semi == std::string_view::npos) break;
    cookies.remove_prefix(semi + 1);
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// What goes out is UTF-8: a command name or error text can carry any bytes
// (a name from the request path, a file name in an error), and those that
// are no UTF-8 become U+FFFD. In JSON they can only sit inside strings, so
// the text stays valid JSON.
std::string valid_utf8(std::string text) {
  if (text::is_valid_utf8(text)) return text;
  return text::lossy_utf8(text);
}

Response plain(int status, std::string text) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = valid_utf8(std::move(text));
  return r;
}

// A page that a browser asks for without the key: the address without its
// token (the launcher takes it out once the cookie is set), an address of an
// earlier run, or a browser that has lost the cookie. It says where the key
// is instead of a bare refusal.
constexpr std::string_view no_key_html = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>Tarnwick</title>
<style>body{font:16px/1.5 system-ui,sans-serif;max-width:34em;margin:15vh auto;padding:0 24px;color:#222;background:#f5f3ee}
@media (prefers-color-scheme:dark){body{color:#e8e6e1;background:#17181d}}h1{font-size:22px}</style></head>
<body><h1>Open the address the launcher printed</h1>
<p>This page opens only from the address Tarnwick printed when it started, the one that ends in ?token=. Open that address again. If Tarnwick was started again since, it printed a new one.</p>
</body></html>
)";

bool wants_page(const Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  if (auto mode = req.header("sec-fetch-mode")) return *mode == "navigate";
  auto accept = req.header("accept");
  return accept && accept->find("text/html") != std::string_view::npos;
}

Response no_key(const Request& req) {
  if (!wants_page(req)) return plain(403, "Forbidden");
  Response r;
  r.status = 403;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"},
               {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
               {"Cache-Control", "no-store"}};
  r.body = std::string(no_key_html);
  return r;
}

std::string head_text(const Response& r, std::uint64_t length, bool keep_alive) {
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason(r.status)) + "\r\n";
  for (const auto& [k, v] : r.headers) h += k + ": " + v + "\r\n";
  h += "Content-Length: " + std::to_string(length) + "\r\n";
  h += "X-Content-Type-Options: nosniff\r\n";
  h += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  return h + "\r\n";
}

// One event as the stream sends it; a payload with line breaks becomes
// several data lines, which the receiver joins again.
std::string sse_message(std::string_view event_name, std::string_view payload_json) {
  const std::string event = valid_utf8(std::string(event_name));
  const std::string payload_text = valid_utf8(std::string(payload_json));
  const std::string_view payload = payload_text;
  std::string msg = "event: ";
  for (char c : event)
    if (c != '\r' && c != '\n') msg += c;
  msg += '\n';
  std::size_t pos = 0;
  while (true) {
    auto nl = payload.find('\n', pos);
    std::string_view line = payload.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    msg += "data: ";
    msg += line;
    msg += '\n';
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return msg + '\n';
}

// The answers that turn a client away for want of room: readable, so the
// page knows to try again, rather than a connection cut without a word.
constexpr std::string_view no_room_for_stream =
    "Too many pages of this launcher are open: this page tries again in a moment.";
constexpr std::string_view no_room_for_connection =
    "The launcher has too many connections open: try again in a moment.";
constexpr std::string_view retry_after_seconds = "1";

struct Connection {
  explicit Connection(asio::io_context& io) : socket(std::make_shared<tcp::socket>(io)), timer(io) {}
  std::shared_ptr<tcp::socket> socket;
  asio::steady_timer timer;
  std::uint64_t deadline = 0;  // the deadline in force, 0 when none
};

// Asio reports accept's errno in a category of its own.
bool out_of_resources(const std::error_code& ec) {
  if (ec.category() != asio::system_category()) return false;
  const int e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

struct SseClient {
  std::shared_ptr<tcp::socket> socket;
  std::deque<std::string> queue;
  // The bytes of the queued events and of the one being written.
  std::size_t queued_bytes = 0;
  bool writing = false;
  bool closed = false;
};

}  // namespace

struct BrowserTransport::Impl : std::enable_shared_from_this<BrowserTransport::Impl> {
  Impl(const PageTable& page, const AssetScope& assets, InvokeFn invoke, TransportLimits limits)
      : page(page),
        assets(assets),
        invoke(std::move(invoke)),
        limits(limits),
        token(hex(platform::random_bytes(32))),
        prefix("/tw-" + hex(platform::random_bytes(8)) + "/") {}

  const PageTable& page;
  // Set before serving starts, read-only after.
  std::string host_script{browser_host_script()};
  const AssetScope& assets;
  InvokeFn invoke;
  const TransportLimits limits;
  const std::string token;
  const std::string prefix;
  asio::io_context io{1};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  // Commands are handed over on a thread of their own, one after the other
  // as the window's main thread does, so a synchronous command (and the
  // reading of its arguments) never holds up the connections. Declared after
  // `io`: invocations still queued at the end are dropped while the
  // connections they would answer still exist.
  asio::io_context commands{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> commands_work;
  std::thread commands_thread;
  std::uint16_t port = 0;
  std::atomic<bool> stopped{false};
  // Touched on the io thread only.
  std::set<std::shared_ptr<SseClient>> streams;
  // Holds the connections with a slot: declared after `io`, so they go before it.
  using ConnectionAdmission = Admission<std::shared_ptr<Connection>>;
  ConnectionAdmission admission{limits.max_connections, limits.max_streams};
  std::uint64_t last_deadline = 0;

  bool host_allowed(std::string_view host) const {
    const std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }
  bool origin_allowed(std::string_view origin) const {
    const std::string p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }
  bool has_token(const Request& req) const {
    if (auto h = req.header("x-tw-token"); h && same_secret(*h, token)) return true;
    if (auto c = req.header("cookie"))
      for (const auto& v : cookie_values(*c, "tw_token"))
        if (same_secret(v, token)) return true;
    return false;
  }

  void push(const std::shared_ptr<SseClient>& c, std::string msg) {
    if (c->closed) return;
    // One event alone always goes, however large; one that would put a
    // stream already behind past its bound closes it, and its page opens it
    // again and reads what it missed afresh.
    if (backlog_refuses(c->queue.size(), c->queued_bytes, msg.size(), limits.max_stream_backlog_bytes)) {
      drop(c);
      return;
    }
    c->queued_bytes += msg.size();
    c->queue.push_back(std::move(msg));
    if (!c->writing) write_next(c);
  }
  void write_next(const std::shared_ptr<SseClient>& c) {
    if (c->closed || c->queue.empty()) {
      c->writing = false;
      return;
    }
    c->writing = true;
    auto msg = std::make_shared<std::string>(std::move(c->queue.front()));
    c->queue.pop_front();
    asio::async_write(*c->socket, asio::buffer(*msg), [this, c, msg](std::error_code ec, std::size_t) {
      c->queued_bytes -= msg->size();
      if (ec) {
        drop(c);
        return;
      }
      write_next(c);
    });
  }
  void drop(const std::shared_ptr<SseClient>& c) {
    c->closed = true;
    std::error_code ignored;
    c->socket->close(ignored);
    streams.erase(c);
  }

  // Closes the connection once `after` has passed, unless disarmed first.
  void arm(const std::shared_ptr<Connection>& c, std::chrono::milliseconds after) {
    const std::uint64_t id = ++last_deadline;
    c->deadline = id;
    c->timer.expires_after(after);
    c->timer.async_wait([weak = std::weak_ptr<Connection>(c), id](std::error_code ec) {
      auto c = weak.lock();
      if (ec || !c || c->deadline != id) return;
      std::error_code ignored;
      c->socket->close(ignored);
    });
  }
  static void disarm(Connection& c) {
    c.deadline = 0;
    c.timer.cancel();
  }
  void forget(const std::shared_ptr<Connection>& c) {
    disarm(*c);
    std::error_code ignored;
    c->socket->close(ignored);
    admission.leave(c);
  }
  // A command's answer: resolved or rejected, its JSON, and beside a
  // rejection the kind of its failure (empty when none).
  struct Answer {
    bool ok = false;
    std::string json;
    std::string failure;
  };
  asio::awaitable<Answer> call(std::string command, std::string args);
  asio::awaitable<void> accept_loop();
  enum class Route { answer, command, events, asset };
  asio::awaitable<int> read_head(tcp::socket& socket, std::string& buf, Request& req, std::size_t& body_length);
  Route decide(Request& req, Response& r) const;
  asio::awaitable<void> refuse(std::shared_ptr<Connection> c, const Request& req, Response r);
  asio::awaitable<void> turn_away(std::shared_ptr<Connection> c);
  asio::awaitable<void> serve(std::shared_ptr<Connection> c);
  asio::awaitable<void> serve_requests(std::shared_ptr<Connection> c);
  Response route_get(const Request& req) const;
  asio::awaitable<bool> send_asset(tcp::socket& socket, const Request& req, bool keep_alive);
  asio::awaitable<void> hold_stream(std::shared_ptr<tcp::socket> socket, std::string head);
};

// Not a coroutine itself: g++ 12 destroys captured temporaries of a co_await
// expression twice, so the initiation is built outside of any coroutine.
asio::awaitable<BrowserTransport::Impl::Answer> BrowserTransport::Impl::call(std::string command, std::string args) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Answer)>(
      [this](auto handler, std::string command, std::string args) {
        auto ex = asio::get_associated_executor(handler);
        auto slot = std::make_shared<decltype(handler)>(std::move(handler));
        auto once = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<Impl> weak = weak_from_this();
        app::ReplyFn reply = [slot, once, ex, weak](bool ok, std::string json, std::string failure) {
          if (once->exchange(true)) return;
          // The reply may come from any thread, also after the transport
          // stopped; it is handed to the io thread only while that lives.
          auto alive = weak.lock();
          if (!alive || alive->stopped) return;
          asio::post(ex, [slot, ok, json = std::move(json), failure = std::move(failure)]() mutable {
            (*slot)(Answer{ok, std::move(json), ok ? std::string() : std::move(failure)});
          });
        };
        asio::post(commands, [this, reply, command = std::move(command), args = std::move(args)] {
          bool found = false;
          try {
            found = invoke(app::Invocation{command, args.empty() ? "{}" : args, reply});
          } catch (...) {
            reply(false, app::error_reply(current_error_text()));
            return;
          }
          if (!found) reply(false, app::error_reply(app::command_not_found(command)));
        });
      },
      asio::use_awaitable, std::move(command), std::move(args));
}

Response BrowserTransport::Impl::route_get(const Request& req) const {
  Response r;
  r.headers.emplace_back("Cache-Control", "no-store");
  if (req.path == host_script_path) {
    r.headers.emplace_back("Content-Type", "text/javascript; charset=utf-8");
    r.body = host_script;
    return r;
  }
  const PageFile* f = find_page_file(page, req.path);
  if (!f) return plain(404, "Not Found");
  r.headers.emplace_back("Content-Type", std::string(mime_type(f->key)));
  if (f->key.ends_with(".html"))
    r.headers.emplace_back("Content-Security-Policy", content_security_policy(page, f->key));
  r.body = decompress(*f);
  return r;
}

asio::awaitable<bool> BrowserTransport::Impl::send_asset(tcp::socket& socket, const Request& req, bool keep_alive) {
  std::string_view encoded = std::string_view(req.path).substr(std::string_view("/asset/").size());
  AssetAnswer a = answer_asset(assets, encoded, req.header("range"));
  Response r;
  r.status = a.status;
  std::ifstream in;
  if (a.status == 200 || a.status == 206) {
    in.open(a.file, std::ios::binary);
    if (!in) r.status = 404;
    else in.seekg(static_cast<std::streamoff>(a.offset));
  }
  if (r.status != 200 && r.status != 206) {
    r = plain(r.status, std::string(reason(r.status)));
    if (a.status == 416) r.headers.emplace_back("Content-Range", a.content_range);
    std::string head = head_text(r, r.body.size(), keep_alive);
    std::error_code ec;
    const std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(r.body)};
    co_await asio::async_write(socket, out, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  r.headers.emplace_back("Content-Type", a.content_type);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  if (a.status == 206) r.headers.emplace_back("Content-Range", a.content_range);
  std::string head = head_text(r, a.length, keep_alive);
  std::error_code ec;
  co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  if (req.method == "HEAD") co_return true;
  std::string chunk(file_chunk, '\0');
  std::uint64_t left = a.length;
  while (left > 0) {
    auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size()));
    in.read(chunk.data(), want);
    auto got = in.gcount();
    // A file that shrank while it was sent: the length already went out, so
    // the connection ends rather than the body lying.
    if (got <= 0) co_return false;
    co_await asio::async_write(socket, asio::buffer(chunk.data(), static_cast<std::size_t>(got)),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    left -= static_cast<std::uint64_t>(got);
  }
  co_return true;
}

asio::awaitable<void> BrowserTransport::Impl::hold_stream(std::shared_ptr<tcp::socket> socket, std::string head) {
  // The stream is taken in before its answer's head goes out, as the first
  // of its messages: every event sent once the page has the head reaches it.
  auto client = std::make_shared<SseClient>();
  client->socket = socket;
  streams.insert(client);
  push(client, std::move(head));
  push(client, ": ready\n\n");
  // The stream ends when the browser goes away; anything it sends is ignored.
  char sink[512];
  std::error_code ec;
  while (!ec && !client->closed)
    co_await socket->async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  if (!client->closed) drop(client);
}

// Reads one request's head into `req` and the length of its body: 0 when
// one was read, -1 when the connection ended, otherwise the status of the
// answer that refuses it. No byte of the body is waited for here.
asio::awaitable<int> BrowserTransport::Impl::read_head(tcp::socket& socket, std::string& buf, Request& req,
                                                       std::size_t& body_length) {
  std::error_code ec;
  std::size_t n = co_await asio::async_read_until(socket, asio::dynamic_buffer(buf, max_header_bytes), "\r\n\r\n",
                                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec == asio::error::not_found ? 431 : -1;
  const bool parsed = parse_head(std::string_view(buf).substr(0, n), req);
  buf.erase(0, n);
  if (!parsed) co_return 400;
  if (req.header("transfer-encoding")) co_return 501;
  body_length = 0;
  if (auto cl = req.header("content-length")) {
    auto [end, err] = std::from_chars(cl->data(), cl->data() + cl->size(), body_length);
    if (err != std::errc() || end != cl->data() + cl->size()) co_return 400;
  }
  co_return 0;
}

// Decides on the head alone; a request let through has its path made
// relative to the prefix ("/ipc/…", "/index.html").
BrowserTransport::Impl::Route BrowserTransport::Impl::decide(Request& req, Response& r) const {
  const auto host = req.header("host");
  const auto origin = req.header("origin");
  const auto query_token = query_value(req.query, "token");
  if (!host || !host_allowed(*host) || (origin && !origin_allowed(*origin))) {
    r = plain(403, "Forbidden");
    return Route::answer;
  }
  if (req.path == prefix && query_token && req.method == "GET") {
    if (!same_secret(*query_token, token)) {
      r = no_key(req);
      return Route::answer;
    }
    r.status = 303;
    r.headers = {{"Location", prefix},
                 {"Set-Cookie", "tw_token=" + token + "; HttpOnly; SameSite=Strict; Path=" + prefix},
                 {"Cache-Control", "no-store"}};
    return Route::answer;
  }
  if (!has_token(req)) {
    r = no_key(req);
    return Route::answer;
  }
  if (!req.path.starts_with(prefix)) {
    r = plain(404, "Not Found");
    return Route::answer;
  }
  req.path.erase(0, prefix.size() - 1);
  if (req.path.starts_with("/ipc/")) {
    if (req.method == "POST") return Route::command;
    r = plain(405, "Method Not Allowed");
    return Route::answer;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    r = plain(405, "Method Not Allowed");
    return Route::answer;
  }
  if (req.path == "/events") return Route::events;
  if (req.path.starts_with("/asset/")) return Route::asset;
  try {
    r = route_get(req);
  } catch (...) {
    r = plain(500, current_error_text());
  }
  return Route::answer;
}

// Answers and closes: the body of a refused request is never read.
asio::awaitable<void> BrowserTransport::Impl::refuse(std::shared_ptr<Connection> c, const Request& req, Response r) {
  admission.set_phase(c, Phase::refused);
  tcp::socket& socket = *c->socket;
  const std::string head = head_text(r, r.body.size(), false);
  const std::size_t body_size = req.method == "HEAD" ? 0 : r.body.size();
  const std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(r.body.data(), body_size)};
  std::error_code ec;
  co_await asio::async_write(socket, out, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  arm(c, std::min(limits.request_deadline, max_linger));
  std::array<char, 4096> sink;
  std::size_t seen = 0;
  while (!ec && seen < max_lingering_bytes)
    seen += co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

// A connection past the cap: answered 503 at once, whatever it asks, and
// closed once its request has been read away (so the answer is not lost to
// a reset) or the linger time has passed.
asio::awaitable<void> BrowserTransport::Impl::turn_away(std::shared_ptr<Connection> c) {
  arm(c, max_linger);
  try {
    Request none;
    Response r = plain(503, std::string(no_room_for_connection));
    r.headers.emplace_back("Retry-After", std::string(retry_after_seconds));
    co_await refuse(c, none, std::move(r));
  } catch (...) {
    // The connection ends; the transport goes on.
  }
  forget(c);
  admission.turned_away_done();
}

asio::awaitable<void> BrowserTransport::Impl::serve(std::shared_ptr<Connection> c) {
  try {
    co_await serve_requests(c);
  } catch (...) {
    // The connection ends; the transport goes on.
  }
  forget(c);
}

asio::awaitable<void> BrowserTransport::Impl::serve_requests(std::shared_ptr<Connection> c) {
  const std::shared_ptr<tcp::socket> socket = c->socket;
  std::string buf;
  bool served = false;
  for (;;) {
    // The head (and a command's body) must come within the deadline, also
    // the next one on a kept-alive connection.
    admission.set_phase(c, served ? Phase::idle : Phase::waiting);
    arm(c, limits.request_deadline);
    Request req;
    std::size_t body_length = 0;
    const int read = co_await read_head(*socket, buf, req, body_length);
    if (read < 0) co_return;
    admission.set_phase(c, Phase::busy);
    Response r;
    // Answers that end the connection are built before they are awaited: g++
    // 12 mishandles temporaries inside a co_await expression.
    if (read > 0) {
      r = plain(read, std::string(reason(read)));
      co_await refuse(c, req, std::move(r));
      co_return;
    }
    // Host, Origin, token and route are decided on the head alone.
    const Route route = decide(req, r);
    if (route == Route::answer && r.status == 403) {
      co_await refuse(c, req, std::move(r));
      co_return;
    }
    if (route == Route::command) {
      if (body_length > max_command_body_bytes) {
        r = plain(413, std::string(reason(413)));
        co_await refuse(c, req, std::move(r));
        co_return;
      }
      if (buf.size() < body_length) {
        std::error_code ec;
        co_await asio::async_read(*socket, asio::dynamic_buffer(buf), asio::transfer_exactly(body_length - buf.size()),
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
      req.body = buf.substr(0, body_length);
      buf.erase(0, body_length);
    } else if (body_length > 0) {
      // Only commands take a body; any other is left unread.
      if (route != Route::answer) r = plain(400, std::string(reason(400)));
      co_await refuse(c, req, std::move(r));
      co_return;
    }
    disarm(*c);
    auto conn = text::ascii_lower(req.header("connection").value_or(""));
    const bool keep_alive =
        req.http10 ? conn.find("keep-alive") != std::string::npos : conn.find("close") == std::string::npos;
    std::error_code ec;
    if (route == Route::events) {
      // The stream leaves the slots of requests: it is never closed to make
      // room, and holds none that a command needs.
      if (!admission.open_stream(c)) {
        r = plain(503, std::string(no_room_for_stream));
        r.headers.emplace_back("Retry-After", std::string(retry_after_seconds));
        co_await refuse(c, req, std::move(r));
        co_return;
      }
      std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
          "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n";
      struct Counted {
        ConnectionAdmission& admission;
        ~Counted() { admission.stream_closed(); }
      };
      const Counted counted{admission};
      auto holding = hold_stream(socket, std::move(head));
      co_await std::move(holding);
      co_return;
    }
    if (route == Route::asset) {
      const bool sent = co_await send_asset(*socket, req, keep_alive);
      if (!sent || !keep_alive) co_return;
      served = true;
      continue;
    }
    if (route == Route::command) {
      std::string command = valid_utf8(text::percent_decode(std::string_view(req.path).substr(5)));
      Answer reply = co_await call(std::move(command), std::move(req.body));
      r.status = reply.ok ? 200 : 400;
      r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
      r.body = valid_utf8(std::move(reply.json));
      // The kind of a refusal's failure goes in a header of its own, the
      // body being the refusal's text alone; percent-encoded, as a header
      // carries no arbitrary bytes.
      if (!reply.ok && !reply.failure.empty())
        r.headers.emplace_back(std::string(failure_header), text::percent_encode_segment(valid_utf8(reply.failure)));
    }
    const std::string head = head_text(r, r.body.size(), keep_alive);
    const std::size_t body_size = req.method == "HEAD" ? 0 : r.body.size();
    const std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(r.body.data(), body_size)};
    co_await asio::async_write(*socket, out, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep_alive) co_return;
    served = true;
  }
}

asio::awaitable<void> BrowserTransport::Impl::accept_loop() {
  for (;;) {
    auto c = std::make_shared<Connection>(io);
    std::error_code ec;
    co_await acceptor->async_accept(*c->socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) {
      // Out of descriptors the listening socket stays ready: accepting at
      // once again would only spin. A pause lets connections end first.
      if (out_of_resources(ec)) {
        asio::steady_timer pause(io, accept_pause);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    const auto arrival = admission.arrive(c);
    if (arrival.evicted) forget(*arrival.evicted);
    // Every connection in use: this one is told so, unless the ones already
    // being told are as many as the cap.
    if (arrival.verdict == ConnectionAdmission::Arrival::Verdict::turned_away) asio::co_spawn(io, turn_away(c), asio::detached);
    if (arrival.verdict != ConnectionAdmission::Arrival::Verdict::admitted) continue;
    asio::co_spawn(io, serve(c), asio::detached);
  }
}

BrowserTransport::BrowserTransport(const PageTable& page, const AssetScope& assets, InvokeFn invoke,
                                   TransportLimits limits)
    : impl_(std::make_shared<Impl>(page, assets, std::move(invoke), limits)) {}

BrowserTransport::~BrowserTransport() { stop(); }

void BrowserTransport::set_host_script(std::string text) { impl_->host_script = std::move(text); }

void BrowserTransport::start(std::uint16_t port) {
  auto& s = *impl_;
  try {
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    s.acceptor.emplace(s.io);
    s.acceptor->open(ep.protocol());
    s.acceptor->bind(ep);
    s.acceptor->listen();
    s.port = s.acceptor->local_endpoint().port();
  } catch (const std::system_error& e) {
    throw make_error("cannot listen on 127.0.0.1:{}: {}", port, e.code().message());
  }
  asio::co_spawn(s.io, s.accept_loop(), asio::detached);
  s.commands_work.emplace(asio::make_work_guard(s.commands));
  s.commands_thread = std::thread([&s] { s.commands.run(); });
  s.thread = std::thread([&s] { s.io.run(); });
}

void BrowserTransport::stop() {
  auto& s = *impl_;
  if (s.stopped.exchange(true)) return;
  asio::post(s.io, [&s] {
    std::error_code ignored;
    if (s.acceptor) s.acceptor->close(ignored);
    for (auto c : std::set(s.streams)) s.drop(c);
  });
  s.io.stop();
  if (s.thread.joinable()) s.thread.join();
  s.commands_work.reset();
  s.commands.stop();
  if (s.commands_thread.joinable()) s.commands_thread.join();
}

std::uint16_t BrowserTransport::port() const { return impl_->port; }
const std::string& BrowserTransport::token() const { return impl_->token; }
const std::string& BrowserTransport::prefix() const { return impl_->prefix; }
std::string BrowserTransport::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + impl_->prefix + "?token=" + impl_->token;
}

void BrowserTransport::emit(std::string_view event, std::string payload_json) {
  if (impl_->stopped) return;
  asio::post(impl_->io, [s = impl_.get(), msg = sse_message(event, payload_json)] {
    for (const auto& c : std::set(s->streams)) s->push(c, msg);
  });
}

}  // namespace tw::shell
