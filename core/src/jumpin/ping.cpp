/*
 * Asks a game server for its status over TCP and turns the JSON reply into a ServerPing.
 * server_list_ping starts the exchange on a strand and races it against an overall deadline
 * through a channel, while the exchange itself looks up, connects, writes and reads with a time
 * limit on each step. Any error along the way is turned into a default ServerPing, so callers see
 * no network failure as an exception. PingQueue puts a limit on how many pings run at once.
 */
#include "jumpin/ping.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>

#include "async/acquire.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "jumpin/ping_frames.hpp"
#include "record/json_value.hpp"

namespace tw::jumpin {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bounds the recursion in component: the JSON comes from the server, and deep nesting could use up
// the stack.
constexpr int kMaxDepth = 512;

// One ping's socket and timers, on one strand so the deadline's close never
// races a step.
struct Exchange {
  explicit Exchange(const asio::any_io_executor& ex)
      : strand(asio::make_strand(ex)), socket(strand), resolver(strand), step(strand) {}
  // Must stay the first member, since the socket, resolver and timer are built from it.
  asio::strand<asio::any_io_executor> strand;
  tcp::socket socket;
  tcp::resolver resolver;
  asio::steady_timer step;
  std::uint64_t generation = 0;  // which step the step timer belongs to

  // Stops whichever operation is pending, so the waiting coroutine resumes with an error. It has
  // to run on the strand.
  void cut() {
    asio::error_code ignored;
    socket.close(ignored);
    resolver.cancel();
    step.cancel();
  }
};

// Arms the step timer for the next operation: when it fires first, the
// socket is closed and the operation ends with an error.
void arm(const std::shared_ptr<Exchange>& x, std::chrono::milliseconds limit) {
  const std::uint64_t mine = ++x->generation;
  x->step.expires_after(limit);
  x->step.async_wait([x, mine](asio::error_code ec) {
    // A timer that has expired can have its handler queued already, and cancelling then comes too
    // late. The changed generation keeps such a handler from closing the socket during a later
    // step.
    if (!ec && x->generation == mine) x->cut();
  });
}

void disarm(const std::shared_ptr<Exchange>& x) {
  ++x->generation;
  x->step.cancel();
}

// Digits only (an optional leading plus), leading zeros allowed, at most
// 65535.
std::optional<std::uint16_t> port_number(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // With leading zeros gone, more than five digits cannot fit, and this also keeps stoul from
  // overflowing. "00025565" gives 25565; "70000" passes here and fails the range test below.
  if (digits.size() > 5) return std::nullopt;
  const unsigned long n = std::stoul(std::string(digits));
  if (n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// Appends text in reading order: {"text":"A","extra":["B",{"text":"C"}]} gives "ABC". Numbers,
// booleans and null add nothing.
void component(const nlohmann::json& v, std::string& out, int depth) {
  if (depth > kMaxDepth) return;
  if (v.is_string()) {
    out += v.get_ref<const std::string&>();
  } else if (v.is_array()) {
    for (const auto& e : v) component(e, out, depth + 1);
  } else if (v.is_object()) {
    if (auto t = v.find("text"); t != v.end()) component(*t, out, depth + 1);
    // Two levels deeper, one for the array and one for its element, the same count as the array
    // branch above gives.
    if (auto e = v.find("extra"); e != v.end() && e->is_array())
      for (const auto& x : *e) component(x, out, depth + 2);
  }
}

std::optional<std::int64_t> whole(const nlohmann::json& obj, const char* outer, const char* key) {
  auto o = obj.find(outer);
  if (o == obj.end() || !o->is_object()) return std::nullopt;
  auto k = o->find(key);
  if (k == o->end()) return std::nullopt;
  // An unsigned value also counts as an integer; past the signed range it
  // must not wrap to a negative count.
  if (k->is_number_unsigned()) {
    if (k->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(k->get<std::uint64_t>());
  }
  if (k->is_number_integer()) return k->get<std::int64_t>();
  return std::nullopt;
}

// A reply that parses counts as online even when its fields are missing or of the wrong type;
// those are just left unset.
ServerPing status_reply(const nlohmann::json& doc, std::chrono::milliseconds took) {
  ServerPing out;
  out.online = true;
  out.latency_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count()));
  if (!doc.is_object()) return out;
  out.players = whole(doc, "players", "online");
  out.max_players = whole(doc, "players", "max");
  auto d = doc.find("description");
  out.motd = motd_text(d == doc.end() ? nlohmann::json() : *d);
  if (auto v = doc.find("version"); v != doc.end() && v->is_object())
    if (auto n = v->find("name"); n != v->end() && n->is_string()) out.version = n->get<std::string>();
  // Only an inline PNG reaches the page as an image source.
  if (auto f = doc.find("favicon"); f != doc.end() && f->is_string() &&
                                    f->get_ref<const std::string&>().starts_with("data:image/png;base64,"))
    out.favicon = f->get<std::string>();
  return out;
}

// Runs on the exchange's strand. Each wait stands between arm and disarm, so a slow step is cut
// off by its own limit and throws out of here.
asio::awaitable<ServerPing> exchange(std::shared_ptr<Exchange> x, std::string address, PingTimeouts timeouts) {
  const ServerAddress at = parse_server_address(address);
  tcp::endpoint endpoint;
  asio::error_code literal;
  // A literal IP address needs no lookup.
  const asio::ip::address ip = asio::ip::make_address(at.host, literal);
  if (!literal) {
    endpoint = tcp::endpoint(ip, at.port);
  } else {
    arm(x, timeouts.connect);
    auto found = co_await x->resolver.async_resolve(at.host, std::to_string(at.port), asio::use_awaitable);
    disarm(x);
    if (found.empty()) throw Error("no address");
    // Just the first address found is tried.
    endpoint = found.begin()->endpoint();
  }

  // Started after the lookup and read after connecting, so the latency covers the TCP connection
  // alone.
  const auto start = Clock::now();
  arm(x, timeouts.connect);
  co_await x->socket.async_connect(endpoint, asio::use_awaitable);
  disarm(x);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

  // Kept in a variable because asio::buffer does not copy: the bytes must live until the write has
  // finished.
  const std::string packet = status_request(at);
  arm(x, timeouts.io);
  co_await asio::async_write(x->socket, asio::buffer(packet), asio::use_awaitable);
  disarm(x);

  // Each read that brings bytes is a step of its own, as a blocking read
  // with a time-out would be; the overall deadline bounds the sum.
  StatusReader reader;
  std::string chunk;
  while (!reader.done()) {
    chunk.resize(reader.wanted());
    arm(x, timeouts.io);
    // May bring fewer bytes than asked for, so just the first `got` go to the reader. A server
    // that closes early makes this throw.
    const std::size_t got = co_await x->socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
    disarm(x);
    reader.take(std::string_view(chunk).substr(0, got));
  }
  asio::error_code ignored;
  x->socket.close(ignored);
  co_return status_reply(record::parse_json(reader.status()), took);
}

}  // namespace

// Whatever cannot be split cleanly is kept whole as the host with port 25565, so "host:abc" stays
// "host:abc".
ServerAddress parse_server_address(const std::string& address) {
  ServerAddress out{address, 25565};
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string::npos) return out;
    const std::string_view rest = std::string_view(address).substr(close + 1);
    // "[::1]" keeps this default and "[::1]:25570" replaces it, both with the host "::1". Other
    // text after the bracket clears it, and the address stays whole.
    std::optional<std::uint16_t> port = std::uint16_t{25565};
    if (!rest.empty()) port = rest.starts_with(':') ? port_number(rest.substr(1)) : std::nullopt;
    if (!port) return out;
    out.host = address.substr(1, close - 1);
    out.port = *port;
    return out;
  }
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return out;
  const std::string_view before = std::string_view(address).substr(0, colon);
  // More than one colon without brackets means a bare IPv6 address such as "::1", whose last group
  // is not a port.
  if (before.find(':') != std::string_view::npos) return out;
  const auto port = port_number(std::string_view(address).substr(colon + 1));
  if (!port) return out;
  out.host = std::string(before);
  out.port = *port;
  return out;
}

void chat_component_text(const nlohmann::json& value, std::string& out) { component(value, out, 0); }

// Drops formatting codes and joins runs of white space, line breaks included, into one blank:
// "§aHello  §lWorld " becomes "Hello World".
std::string motd_text(const nlohmann::json& value) {
  std::string raw;
  chat_component_text(value, raw);
  std::string out;
  bool pending_blank = false;
  std::size_t pos = 0;
  const std::string valid = text::lossy_utf8(raw);
  while (pos < valid.size()) {
    char32_t c = text::decode_utf8(valid, pos);
    if (c == U'\u00A7') {
      // The character after the sign is its code and goes with it; a sign at the very end has
      // none.
      if (pos < valid.size()) text::decode_utf8(valid, pos);
      continue;
    }
    if (text::is_white_space(c)) {
      // White space before the first visible character sets nothing, so the text never starts with
      // a blank.
      pending_blank = !out.empty();
      continue;
    }
    // Written just before the next visible character, so white space at the end leaves no blank.
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    text::append_utf8(out, c);
  }
  return out;
}

asio::awaitable<ServerPing> server_list_ping(std::string address, PingTimeouts timeouts) {
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, ServerPing)>;
  const auto ex = co_await asio::this_coro::executor;
  auto x = std::make_shared<Exchange>(ex);
  // The first of the answer and the deadline decides; a resolution the
  // system keeps busy past it finishes on its own and is dropped.
  auto first = std::make_shared<Channel>(ex, 1);
  asio::co_spawn(x->strand, exchange(x, std::move(address), timeouts),
                 [first](std::exception_ptr error, ServerPing reply) {
                   // The channel holds one message, so the first sender succeeds even before
                   // anyone receives, and a later one finds no room and is dropped.
                   first->try_send(asio::error_code{}, error ? ServerPing{} : std::move(reply));
                 });
  asio::steady_timer deadline(ex, timeouts.overall);
  deadline.async_wait([first, x](asio::error_code ec) {
    if (ec) return;
    first->try_send(asio::error_code{}, ServerPing{});
    // The deadline runs on the caller's executor, but the socket may be touched on the strand
    // alone, so the cut is posted there.
    asio::post(x->strand, [x] { x->cut(); });
  });
  ServerPing reply = co_await first->async_receive(asio::use_awaitable);
  // Lets the timer's handler release the exchange and the channel now instead of at the deadline.
  deadline.cancel();
  co_return reply;
}

asio::awaitable<ServerPing> PingQueue::ping(std::string address) {
  // The permit is held until the ping ends. Time spent waiting for it does not count against the
  // ping's deadline, and the queue must outlive the wait.
  auto turn = co_await async::acquire(slots_);
  co_return co_await server_list_ping(std::move(address), timeouts);
}

}  // namespace tw::jumpin
