/*
 * Listens on loopback for the browser's redirect and picks the authorization code or an error out
 * of it. SignInListener::open binds the ports; wait_for_code then starts an accept loop per open
 * acceptor, and each accepted connection gets its own coroutine, which reads the request head, has
 * decide classify it, answers and may report an outcome. These coroutines share one Wait, whose
 * first outcome cancels a timer and so wakes wait_for_code. They all run on the listener's strand,
 * so the shared state needs no mutex.
 */
#include "auth/redirect.hpp"

#include <array>
#include <set>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/socket_base.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tw::auth {

namespace {

using asio::ip::tcp;

constexpr std::string_view kPageStart =
    "<!doctype html><meta charset=utf-8><title>Tarnwick Client</title><body style=\"margin:0;height:100vh;"
    "display:grid;place-items:center;background:#17181d;color:#ece8e0;font:16px system-ui,sans-serif\">"
    "<p style=\"max-width:420px;text-align:center;line-height:1.5\">";
constexpr std::string_view kPageEnd = "</p></body>";
constexpr std::string_view kSignedInPage =
    "Signed in to Tarnwick Client. You can close this tab and go back to the launcher.";
constexpr std::string_view kFailedPage = "Sign-in did not finish. Go back to the launcher and try again.";
// Bytes of a request kept per connection. Reading stops here even without the end of the head, and
// decide then works on what has arrived.
constexpr std::size_t kHeadLimit = 8192;

// What one request asks for.
struct Decision {
  enum Kind {
    not_found,  // not a "/?" target: 404, the wait goes on
    stray,      // a query that is not this sign-in's reply: failure page, the wait goes on
    code,       // the reply with its code
    failed,     // the reply with a sign-in error: failure page, the wait ends
    unusable,   // a target that is no URL: nothing sent, the wait ends
  } kind;
  // The authorization code for `code`, the sentence to show for `failed`, the URL parser's message
  // for `unusable`, and empty for the other kinds.
  std::string text;
};

// The second white-space separated piece of the first line.
std::optional<std::string> request_target(std::string_view head_bytes) {
  // Made valid UTF-8 first, because the loop below decodes the line one character at a time.
  std::string head = text::lossy_utf8(head_bytes);
  std::string_view line = head;
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t at = pos;
    char32_t c = text::decode_utf8(line, pos);
    if (text::is_white_space(c)) {
      // Runs of white space add no empty pieces, so "GET  /?code=a HTTP/1.1" still has "/?code=a"
      // at index 1. The clear is needed because a moved-from string has no specified content.
      if (!piece.empty()) pieces.push_back(std::move(piece)), piece.clear();
    } else {
      piece.append(line.substr(at, pos - at));
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  if (pieces.size() < 2) return std::nullopt;
  return pieces[1];
}

Decision decide(std::string_view head, const std::string& expected_state) {
  auto target = request_target(head);
  if (!target || target->size() < 2 || !target->starts_with("/?")) return {Decision::not_found, {}};
  std::map<std::string, std::string> query;
  try {
    query = redirect_query(*target);
  } catch (const Error& e) {
    return {Decision::unusable, e.text()};
  }
  auto value = [&](const char* key) -> const std::string* {
    auto it = query.find(key);
    return it == query.end() ? nullptr : &it->second;
  };
  if (query.empty()) return {Decision::stray, {}};
  if (const std::string* error = value("error")) {
    if (*error == "access_denied") return {Decision::failed, "Sign-in was cancelled."};
    const std::string* description = value("error_description");
    return {Decision::failed,
            fmt::format("Microsoft sign-in failed: {} {}", *error, description ? *description : std::string())};
  }
  const std::string* state = value("state");
  // A missing or different state means the request belongs to some other sign-in, perhaps an old
  // tab, so it must not end this one.
  if (!state || *state != expected_state) return {Decision::stray, {}};
  const std::string* code = value("code");
  if (!code) return {Decision::failed, "Sign-in reply had no code. Try again."};
  return {Decision::code, *code};
}

// application/x-www-form-urlencoded parsing of one name or value.
std::string form_decode(std::string_view s) { return text::lossy_utf8(text::percent_decode(s, true)); }

}  // namespace

std::map<std::string, std::string> redirect_query(std::string_view target) {
  std::string url = "http://localhost/?" + std::string(target.substr(target.starts_with("/?") ? 2 : 0));
  CURLU* handle = curl_url();
  if (!handle) throw Error("out of memory");
  struct Free {
    CURLU* h;
    ~Free() { curl_url_cleanup(h); }
  } free_handle{handle};
  if (CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    throw Error(curl_url_strerror(rc));
  }
  char* raw = nullptr;
  std::string query;
  // With flags 0 curl leaves the escapes in place. They have to survive until the pairs are split,
  // since a "%26" decoded earlier would look like a separator.
  if (curl_url_get(handle, CURLUPART_QUERY, &raw, 0) == CURLUE_OK && raw) {
    query = raw;
    curl_free(raw);
  }
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    std::string_view pair = std::string_view(query).substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (!pair.empty()) {
      // Only the first "=" splits, so "a=b=c" is "a" with "b=c"; a piece without one, such as
      // "flag", becomes a key with an empty value.
      std::size_t eq = pair.find('=');
      std::string key = form_decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
      out.insert_or_assign(std::move(key), std::move(value));
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return out;
}

// The message goes into the HTML as it is, so it has to be ready markup. Content-Length counts
// bytes of the body, and a status other than 200 is labelled "Not Found".
std::string sign_in_reply(std::string_view message, int status) {
  std::string body;
  body.append(kPageStart).append(message).append(kPageEnd);
  std::string reply = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      status, status == 200 ? "OK" : "Not Found", body.size());
  return reply + body;
}

// The state of one wait, touched only on the listener's strand.
struct SignInListener::Wait {
  explicit Wait(const asio::strand<asio::any_io_executor>& strand) : signal(strand) {}
  std::string expected_state;
  RedirectLimits limits;
  asio::steady_timer signal;  // cancelled when an outcome is in
  bool claimed = false;       // a connection is answering the redirect
  bool ended = false;
  std::optional<std::string> code;
  std::optional<Error> error;
  std::set<std::shared_ptr<tcp::socket>> connections;

  // The first outcome wins; later ones, and those after the wait has ended, are dropped. The
  // cancel wakes wait_for_code, which then reads code or error.
  void finish(std::optional<std::string> c, std::optional<Error> e) {
    if (ended || code || error) return;
    code = std::move(c);
    error = std::move(e);
    signal.cancel();
  }
};

namespace {

using Wait = SignInListener::Wait;

// Takes the reply by value, since the buffer given to async_write has to stay alive until the
// write completes.
asio::awaitable<void> answer(std::shared_ptr<tcp::socket> socket, std::string reply) {
  // Failures of the answer change nothing: the outcome is already decided.
  asio::error_code ignored;
  co_await asio::async_write(*socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ignored));
  socket->shutdown(tcp::socket::shutdown_send, ignored);
  socket->close(ignored);
}

asio::awaitable<void> serve_connection(std::shared_ptr<SignInListener> keep, std::shared_ptr<Wait> w,
                                       std::shared_ptr<tcp::socket> socket) {
  (void)keep;
  w->connections.insert(socket);
  // Takes the socket out of the set on every way out of the coroutine, so the set holds just the
  // connections still being served.
  struct Forget {
    std::shared_ptr<Wait>& w;
    std::shared_ptr<tcp::socket>& s;
    ~Forget() { w->connections.erase(s); }
  } forget{w, socket};

  // An idle connection (a browser's speculative one) is dropped after the
  // read limit instead of holding the sign-in.
  asio::steady_timer limit(co_await asio::this_coro::executor, w->limits.read);
  // Shared with the timer's handler, which can still run after this coroutine's frame is gone.
  auto timed_out = std::make_shared<bool>(false);
  limit.async_wait([socket, timed_out](const asio::error_code& ec) {
    if (ec) return;
    *timed_out = true;
    asio::error_code ignored;
    socket->close(ignored);
  });

  std::array<char, kHeadLimit> buffer{};
  std::size_t got = 0;
  asio::error_code read_error;
  // Ends at the blank line, at end of stream, on an error or with a full buffer. The search covers
  // all bytes so far because "\r\n\r\n" can be split between two reads.
  while (got < buffer.size()) {
    asio::error_code ec;
    std::size_t n = co_await socket->async_read_some(asio::buffer(buffer.data() + got, buffer.size() - got),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) break;
    if (ec) {
      read_error = ec;
      break;
    }
    got += n;
    if (got >= 4 && std::string_view(buffer.data(), got).find("\r\n\r\n") != std::string_view::npos) break;
  }
  limit.cancel();
  asio::error_code ignored;
  // No suspension lies between this check and setting claimed below, so on the strand two
  // connections cannot both pass it and claim the redirect.
  if (read_error || *timed_out || w->ended || w->claimed) {
    // A connection that failed or idled is a stray, not the browser's reply.
    socket->close(ignored);
    co_return;
  }

  Decision d = decide(std::string_view(buffer.data(), got), w->expected_state);
  switch (d.kind) {
    case Decision::not_found:
      co_await answer(socket, sign_in_reply("Not found", 404));
      co_return;
    case Decision::stray:
      co_await answer(socket, sign_in_reply(kFailedPage, 200));
      co_return;
    case Decision::unusable:
      socket->close(ignored);
      w->finish(std::nullopt, Error(d.text));
      co_return;
    case Decision::code:
    case Decision::failed:
      // Claimed before the page goes out, so a second reply arriving
      // meanwhile cannot become the outcome.
      w->claimed = true;
      // The page goes out before finish, because finish wakes wait_for_code, which closes the
      // remaining connections and could cut the page off.
      co_await answer(socket, sign_in_reply(d.kind == Decision::code ? kSignedInPage : kFailedPage, 200));
      if (d.kind == Decision::code)
        w->finish(std::move(d.text), std::nullopt);
      else
        w->finish(std::nullopt, Error(d.text));
      co_return;
  }
}

// The acceptor is a member of the listener, so keep must hold the listener for as long as this
// loop can be suspended.
asio::awaitable<void> accept_loop(std::shared_ptr<SignInListener> keep, std::shared_ptr<Wait> w,
                                  tcp::acceptor& acceptor) {
  for (;;) {
    asio::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // Looked at before ec, because the end of the wait cancels the pending accept and that is no
    // failure. Another accept error, such as the one close() causes during a wait, becomes the
    // outcome.
    if (w->ended) co_return;
    if (ec) {
      w->finish(std::nullopt, sys_error(ec.value()));
      co_return;
    }
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    asio::co_spawn(acceptor.get_executor(), serve_connection(keep, w, std::move(shared)), asio::detached);
  }
}

}  // namespace

SignInListener::SignInListener(asio::strand<asio::any_io_executor> strand)
    : strand_(strand), v4_(strand), v6_(strand) {}

std::shared_ptr<SignInListener> SignInListener::open(const asio::any_io_executor& executor) {
  // The constructor is private, which rules out make_shared. The shared_ptr has to exist before
  // shared_from_this can be used.
  std::shared_ptr<SignInListener> self(new SignInListener(asio::make_strand(executor)));
  asio::error_code ec;
  auto check = [&] {
    if (ec) throw sys_error(ec.value(), "cannot open a local port for sign-in");
  };
  self->v4_.open(tcp::v4(), ec);
  check();
  // Port 0 lets the system choose; the number is read back below so that the IPv6 acceptor can ask
  // for the same one.
  self->v4_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  check();
  self->v4_.listen(asio::socket_base::max_listen_connections, ec);
  check();
  auto local = self->v4_.local_endpoint(ec);
  if (ec) throw sys_error(ec.value());
  self->port_ = local.port();

  // Without IPv6 the sign-in goes on over IPv4 alone.
  asio::error_code ec6;
  self->v6_.open(tcp::v6(), ec6);
  if (!ec6) self->v6_.set_option(asio::ip::v6_only(true), ec6);
  if (!ec6) self->v6_.bind(tcp::endpoint(asio::ip::address_v6::loopback(), self->port_), ec6);
  if (!ec6) self->v6_.listen(asio::socket_base::max_listen_connections, ec6);
  // A half-made acceptor is closed, so has_v6() is false and wait_for_code starts no loop for it.
  if (ec6) self->v6_.close(ec6);
  return self;
}

void SignInListener::close() {
  // Posted because the acceptors belong to the strand, so close() can return before they are shut.
  // The captured pointer keeps the listener alive until then.
  asio::post(strand_, [self = shared_from_this()] {
    asio::error_code ignored;
    self->v4_.close(ignored);
    self->v6_.close(ignored);
  });
}

asio::awaitable<std::string> SignInListener::wait_for_code(std::string expected_state, RedirectLimits limits) {
  // Captures nothing and gets its values as parameters, which are kept in the coroutine frame; the
  // lambda object itself is gone once wait_for_code returns.
  auto serve = [](std::shared_ptr<SignInListener> self, std::string state,
                  RedirectLimits limits) -> asio::awaitable<std::string> {
    auto w = std::make_shared<Wait>(self->strand_);
    w->expected_state = std::move(state);
    w->limits = limits;
    w->signal.expires_after(limits.wait);
    asio::co_spawn(self->strand_, accept_loop(self, w, self->v4_), asio::detached);
    if (self->v6_.is_open()) asio::co_spawn(self->strand_, accept_loop(self, w, self->v6_), asio::detached);
    // Cancelling a timer nobody waits on wakes nothing, so an outcome that is already in has to be
    // noticed before waiting.
    if (!w->code && !w->error) {
      asio::error_code ec;
      co_await w->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Set before the cancels, so the accept loops and connections they wake see an ended wait and
    // stop without reporting.
    w->ended = true;
    asio::error_code ignored;
    self->v4_.cancel(ignored);
    self->v6_.cancel(ignored);
    // Closing makes pending reads and writes fail, so their coroutines finish. The loop walks a
    // copy because those coroutines erase themselves from the set.
    for (const auto& c : std::set(w->connections)) c->close(ignored);
    if (w->code) co_return *w->code;
    if (w->error) throw *w->error;
    // Neither code nor error is set, so the timer ran out by itself.
    throw Error(std::string(kSignInTimedOut));
  };
  // Runs on the strand whatever executor the caller uses, and the result or exception comes back
  // through the await.
  return asio::co_spawn(strand_, serve(shared_from_this(), std::move(expected_state), limits), asio::use_awaitable);
}

}  // namespace tw::auth
