#pragma once
// The launcher's HTTP client: every request of the launcher's own code goes
// through one, so all carry the same user agent, time limits and protocol
// rules (http and https only, redirects included; a request may narrow its
// redirects to https). One client is one libcurl multi handle driven by its
// own thread: requests share its connections and are multiplexed over HTTP/2
// where the server offers it. Requests are awaited from coroutines (or, on
// plain threads, waited for).
// Not a download engine: retries, hash checks and files belong to callers.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

namespace tw::http {

inline constexpr std::string_view kUserAgent = "tarnwick-client/1.0.5 (private launcher)";

struct ClientOptions {
  std::string user_agent{kUserAgent};
  // Name resolution, TCP connect and TLS handshake.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  // A whole request, from its start until the body has been read.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(300);
  // A transfer that moves less than a byte a second for this long (whole
  // seconds, at least one) is cut with a time-out error, so a server that
  // stops sending part-way fails in this time rather than the request's
  // whole limit. A transfer its own sink holds is not counted as stalled.
  std::chrono::seconds stall_limit = std::chrono::seconds(30);
  // PEM certificates trusted in addition to the system store; empty: none.
  std::filesystem::path extra_ca_file;
  // For tests only: a PEM bundle that stands for the system's (libcurl's own
  // CA file). Empty in the product.
  std::filesystem::path ca_bundle;
  // For tests only: requests to one of these host names on port 443 connect
  // to 127.0.0.1 at the given port instead (the URL, and so the name the
  // certificate must carry, stay as they are). Empty in the product.
  std::vector<std::pair<std::string, std::uint16_t>> loopback_hosts;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Receives the body piece by piece as it arrives, in place of
// `Response::body`. It runs on the client's network thread: it must be quick,
// must not wait for another request of the same client, and must not block
// on the caller. It receives the body of any status (callers check it). A
// throw ends the request, and the awaiting caller gets that exception.
using BodySink = std::function<void(std::string_view chunk)>;

// A stream sink's answer: take the next chunk, or hold the transfer.
enum class Flow { more, hold };
// Lets a held transfer go on. Callable from any thread, any number of times;
// it does nothing once the request has ended.
using Resume = std::function<void()>;
// A body sink with flow control, for a consumer slower than the network. It
// also gets the status of the response whose body this is. `hold` leaves the
// chunk untaken and stops the transfer (the server is held back by TCP)
// until `resume` is called; then the same chunk comes again. Otherwise the
// rules of BodySink hold; a request has one sink or the other.
using StreamSink = std::function<Flow(int status, std::string_view chunk, const Resume& resume)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Replaces the client's request time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  BodySink body_sink;
  StreamSink stream_sink;
  // Off: the response comes without its headers (a download of thousands
  // of files reads none of them).
  bool keep_headers = true;
  // On: a redirect is followed only to an https address; one to any other
  // fails the request (http_send) with "refused a redirect to {address}:
  // only https is allowed". For requests that promise https all the way.
  bool https_redirects_only = false;
};

struct Response {
  int status = 0;
  Headers headers;  // of the final response, in the order received
  std::string body;  // empty when a sink took the bytes
  std::string url;   // the address that answered, after redirects

  // The first value of header `name` (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// The standard reason phrase of a status ("Not Found" for 404), or
// "<unknown status code>" for a number that has none.
std::string_view reason_phrase(int status);

// Throws an http_status error for a status of 400 or more, e.g.
// "HTTP status client error (404 Not Found) for url (https://x/y)".
void error_for_status(const Response& response);

namespace detail {
template <class Handler, class Work>
struct PendingSend {
  Handler handler;
  Work work;
};
}  // namespace detail

// A handle to a client: cheap to copy, all copies share one connection pool
// and thread, which live until the last copy and the last request are gone.
// Safe to use from any number of threads and tasks at once.
class HttpClient {
 public:
  using Signature = void(std::exception_ptr, Response);

  // Sends `request`; the completion runs on the executor associated with the
  // completion handler (a coroutine's own executor), never on the network
  // thread. Any status is a result; only failures to send or to read the
  // reply are errors (http_send, http_body).
  template <class Token>
  auto async_send(Request request, Token&& token) const;

  asio::awaitable<Response> send(Request request) const;
  // Like async_send, with `done` called once on the network thread itself
  // (or, for a request that cannot start, on the caller's): it must only
  // hand the outcome on, never do disk, hash or other slow work there. The
  // request's sinks are dropped before it runs; what `done` itself holds is
  // dropped there after it returns, when its caller may be gone: it moves
  // on what it hands over. For callers that gather many transfers' ends
  // into one queue of their own.
  using Completion = std::function<void(std::exception_ptr, Response)>;
  void send_then(Request request, Completion done) const { start(engine_, std::move(request), std::move(done)); }
  // For code on plain threads; never from a body sink.
  Response send_blocking(Request request) const;

  // Ends every request of every copy of this client, those in flight and
  // those sent later, with a cancelled "HTTP client closed", so that the
  // work waiting on them ends now rather than at its time limits: for the
  // application's quit. There is no way back.
  void close() const;

  // GET with the status checked; failures carry the context "GET {url}".
  // The body as text (invalid UTF-8 replaced), as bytes, or unchanged for a
  // JSON reader (decoding, and its http_decode error, are the caller's).
  asio::awaitable<std::string> get_text(std::string url) const;
  asio::awaitable<std::string> get_bytes(std::string url) const;
  asio::awaitable<std::string> get_json_text(std::string url) const;
  // POST with the status checked; failures carry the context "POST {url}".
  asio::awaitable<Response> post(std::string url, std::string body, std::string content_type) const;

  struct Engine;

  // While one lives on a thread, the requests that thread starts on this
  // client wake the network thread once for every few, and once more when
  // it ends, instead of once each: for a caller that starts many in a row.
  // Requests from other threads are never held back by it.
  class StartBatch {
   public:
    explicit StartBatch(const HttpClient& client);
    ~StartBatch();
    StartBatch(const StartBatch&) = delete;
    StartBatch& operator=(const StartBatch&) = delete;

   private:
    friend class HttpClient;
    std::shared_ptr<Engine> engine_;
    StartBatch* outer_;
    std::size_t held_ = 0;  // starts whose wake-up waits for this batch
  };

 private:
  friend HttpClient http_client(ClientOptions options);
  explicit HttpClient(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

  // Calls `done` as send_then says.
  static void start(const std::shared_ptr<Engine>& engine, Request request, Completion done);

  std::shared_ptr<Engine> engine_;
};

// A ready client, or the error "cannot build HTTP client" over the HTTP or
// TLS layer's own error.
HttpClient http_client(ClientOptions options = {});

// Parses the system's CA bundle for every client of the process, so that no
// request waits for it: tens of milliseconds of the disk and the CPU, for
// the blocking pool once the launcher has started. Clients keep what it
// read for the process's life and read the bundle again only when its file
// changes; a request that comes before this is done waits for it rather
// than parse the bundle a second time. Does nothing while another load is
// under way. Never throws.
void load_trust_store() noexcept;

template <class Token>
auto HttpClient::async_send(Request request, Token&& token) const {
  return asio::async_initiate<Token, Signature>(
      [](auto handler, std::shared_ptr<Engine> engine, Request req) {
        // Tracked work keeps an io_context from running out while the
        // request is in flight elsewhere.
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        using Pending = detail::PendingSend<decltype(handler), decltype(work)>;
        auto pending = std::make_shared<Pending>(Pending{std::move(handler), std::move(work)});
        // The engine reference travels with the completion, so a client
        // dropped meanwhile is released on the caller's executor.
        start(engine, std::move(req),
              [pending, engine](std::exception_ptr error, Response response) mutable {
                // The tracked work goes over with the result and ends on the
                // caller's executor. Once posted, the caller may resume, end
                // and take its runtime with it: a tracked copy left here
                // would end its work on an io_context that is gone. The
                // untracked one only names where to post.
                auto ex = asio::prefer(pending->work, asio::execution::outstanding_work.untracked);
                asio::post(std::move(ex), [pending = std::move(pending), engine = std::move(engine), error,
                                           response = std::move(response)]() mutable {
                  std::move(pending->handler)(error, std::move(response));
                });
              });
      },
      token, engine_, std::move(request));
}

inline asio::awaitable<Response> HttpClient::send(Request request) const {
  return async_send(std::move(request), asio::use_awaitable);
}

}  // namespace tw::http
