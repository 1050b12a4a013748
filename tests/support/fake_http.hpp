#pragma once
// An HTTP (or HTTPS) server on 127.0.0.1 for tests: routes to canned replies
// or handlers, a log of every request, and faults a real server shows (a
// status, a slow reply, a body that stalls, a dropped connection, failures
// that pass after a few tries). It listens on a port the system picks, serves
// on its own threads from construction to destruction, and is safe to
// configure and read from the test thread while it serves.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tw::test {

class TempDir;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body, as a server's form parser reads it.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  HeaderList headers;
  std::string body;  // empty for a multipart/form-data POST: see `parts`
  std::vector<FormPart> parts;  // such a POST's parts, in the order sent

  // The first value of header `name` (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;

  static Reply text(std::string body, int status = 200);
  static Reply redirect(std::string location, int status = 302);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// What a route does instead of (or before) its normal reply.
struct Fault {
  enum class Kind { status, delay, stall, close, endless };

  // Answers with `code` and an empty body.
  static Fault status(int code);
  // Waits `d`, then replies normally.
  static Fault delay(std::chrono::milliseconds d);
  // Sends the status line and headers (with the full Content-Length) and the
  // first `sent_bytes` of the body, then one more byte every `trickle_every`,
  // or nothing more at all when it is not given (the connection stays open
  // until the client gives up or the server stops).
  static Fault stall(std::size_t sent_bytes,
                     std::optional<std::chrono::milliseconds> trickle_every = std::nullopt);
  // Closes the connection without sending anything.
  static Fault close();
  // Sends the status line and headers without a length (a chunked body),
  // then the reply's body over and over, until the client hangs up or the
  // server stops: a hostile server's body without end.
  static Fault endless();

  // Applies the fault to the next `n` requests only; later ones are served
  // normally. Without it the fault applies to every request.
  Fault first(int n) &&;

  Kind kind = Kind::status;
  int code = 500;
  std::chrono::milliseconds wait{0};
  std::size_t sent_bytes = 0;
  std::optional<std::chrono::milliseconds> trickle_every;
  std::optional<int> remaining;
};

struct FakeServerOptions {
  bool tls = false;
  // Host names the TLS certificate is made for besides 127.0.0.1 and
  // localhost (reached through a client's loopback hosts).
  std::vector<std::string> tls_names;
  // Worker threads; each open connection holds one. Enough for 100 parallel
  // requests on fresh connections.
  std::size_t workers = 128;
};

class FakeHttpServer {
 public:
  FakeHttpServer();
  explicit FakeHttpServer(FakeServerOptions options);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https for a TLS server), no trailing slash;
  // the front's address once one is set.
  std::string base_url() const;
  // Clients reach this server through a front (a proxy speaking another
  // protocol) at `base_url`: base_url() and url() name it from now on, so
  // the documents the routes build send clients there too.
  void serve_through(std::string base_url) { front_ = std::move(base_url); }
  // This server's own address, whatever the front.
  std::string own_base_url() const;
  // base_url() followed by `path_and_query`, which begins with "/".
  std::string url(std::string_view path_and_query) const;

  // Routes match the method and the path without its query; an exact path
  // wins over a prefix, a longer prefix over a shorter one. A later route
  // with the same method and path replaces the earlier one. HEAD requests
  // use the GET route. Unrouted requests get 404.
  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, Handler handler);
  void route_prefix(std::string method, std::string prefix, Reply reply);
  void route_prefix(std::string method, std::string prefix, Handler handler);

  // Sets the fault of the route registered with this method and path (or
  // prefix); a path with no route yet gets one that answers 404.
  void fault(std::string method, std::string path, Fault fault);
  void clear_fault(const std::string& method, const std::string& path);

  // Every request received so far, in arrival order, faulted ones included.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `n` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clear_requests();

  // TLS servers: the self-signed certificate (CN and SAN 127.0.0.1, SAN
  // localhost) as a PEM file a client can trust, and its text.
  const std::filesystem::path& ca_file() const;
  const std::string& cert_pem() const { return cert_pem_; }

 private:
  struct Route {
    std::string method;
    std::string pattern;
    bool prefix = false;
    Handler handler;  // empty: 404
    std::optional<Fault> fault;
  };

  void serve(const httplib::Request& req, httplib::Response& res, std::string request_body = {},
             std::vector<FormPart> parts = {});
  // Finds the route for a request and takes one use of its fault.
  std::pair<Handler, std::optional<Fault>> resolve(const std::string& method,
                                                   const std::string& path);
  void add_route(std::string method, std::string pattern, bool prefix, Handler handler);
  bool sleep_unless_stopping(std::chrono::milliseconds d);

  bool tls_;
  std::unique_ptr<TempDir> cert_dir_;
  std::filesystem::path ca_file_;
  std::string cert_pem_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::string front_;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // new requests, and stopping_
  std::vector<Route> routes_;
  std::vector<RecordedRequest> log_;
  bool stopping_ = false;
};

// The TLS variant: a fresh self-signed certificate per server.
class FakeHttpsServer : public FakeHttpServer {
 public:
  FakeHttpsServer() : FakeHttpServer(FakeServerOptions{.tls = true}) {}
  explicit FakeHttpsServer(std::vector<std::string> names)
      : FakeHttpServer(FakeServerOptions{.tls = true, .tls_names = std::move(names)}) {}
};

}  // namespace tw::test
