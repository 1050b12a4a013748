#include "support/fake_http.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <httplib.h>

#include "base/text.hpp"
#include "support/fixtures.hpp"
#include "support/test_ca.hpp"

namespace tw::test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("fake server: " + what); }

// ---- sockets of the serving threads ----

int port_of(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return -1;
}

// The server side of the connection between `local_port` and `remote_port`.
// The handler is not given its socket; the pair of ports names it uniquely in
// this process, and it stays open while the handler runs.
int find_connection(int local_port, int remote_port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers.
    if (end == e->d_name || *end != '\0') continue;
    struct stat st;
    // Other threads open and close descriptors during the scan, so one that is gone by now is
    // passed over, not treated as an error.
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    // A listening socket has no peer and drops out here.
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    // The client's end may be in this process too, with the ports swapped. With the server on 8080
    // and the client on 50000, only the server's end has 8080 as its local port and 50000 as its
    // remote one.
    if (port_of(local) == local_port && port_of(peer) == remote_port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool peer_closed(int fd) {
  char c;
  // Peeking leaves any waiting bytes for the library to read. A result of 0 is an orderly close;
  // "would block" means the connection is open and idle.
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

// ---- value types ----

std::string RecordedRequest::header(std::string_view name) const {
  // The first match wins and case is ignored. An absent header and an empty one both give an empty
  // string.
  for (const auto& [k, v] : headers)
    if (text::ascii_iequals(k, name)) return v;
  return {};
}

Reply Reply::text(std::string body, int status) {
  return Reply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

Reply Reply::redirect(std::string location, int status) {
  return Reply{status, {{"Location", std::move(location)}}, {}};
}

Fault Fault::status(int code) {
  Fault f;
  f.kind = Kind::status;
  f.code = code;
  return f;
}

Fault Fault::delay(std::chrono::milliseconds d) {
  Fault f;
  f.kind = Kind::delay;
  f.wait = d;
  return f;
}

// After `sent_bytes` of the body the reply goes silent, or continues with one byte per
// `trickle_every` when that is given.
Fault Fault::stall(std::size_t sent_bytes, std::optional<std::chrono::milliseconds> trickle_every) {
  Fault f;
  f.kind = Kind::stall;
  f.sent_bytes = sent_bytes;
  f.trickle_every = trickle_every;
  return f;
}

Fault Fault::close() {
  Fault f;
  f.kind = Kind::close;
  return f;
}

Fault Fault::endless() {
  Fault f;
  f.kind = Kind::endless;
  return f;
}

// Limits the fault to the first `n` requests that meet it; without this call it stays until
// clear_fault(). Fault::status(503).first(2) answers two requests with 503, and the third gets the
// route's own reply.
Fault Fault::first(int n) && {
  remaining = n;
  return std::move(*this);
}

// ---- server ----

FakeHttpServer::FakeHttpServer() : FakeHttpServer(FakeServerOptions{}) {}

FakeHttpServer::FakeHttpServer(FakeServerOptions options) : tls_(options.tls) {
  // A client that hangs up while a TLS reply is written would otherwise kill
  // the test binary: SSL_write has no MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);

  if (tls_) {
    // The server's own certificate doubles as the CA file, so a client has to be given ca_file()
    // to accept the connection.
    const KeyAndCert kc = make_self_signed(options.tls_names);
    cert_pem_ = cert_to_pem(kc.cert.get());
    cert_dir_ = std::make_unique<TempDir>("tw-fake-tls");
    ca_file_ = *cert_dir_ / "ca.pem";
    write_file(ca_file_, cert_pem_);
    // The server takes its own references to the key and certificate.
    auto ssl = std::make_unique<httplib::SSLServer>(kc.cert.get(), kc.key.get());
    if (!ssl->is_valid()) fail("TLS context");
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }

  // At least one worker, as a pool of none would never serve a connection. A kept-alive connection
  // occupies its worker, so this number also limits how many are served at once.
  const std::size_t workers = std::max<std::size_t>(options.workers, 1);
  server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // Short keep-alive waits: a worker holds an idle connection that long, and
  // the destructor waits for every worker.
  server_->set_keep_alive_timeout(1);
  server_->set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this each reply
  // waits for the client's delayed ACK.
  server_->set_tcp_nodelay(true);

  int listen_fd = -1;
  // This callback is the way to get at the listening socket, which the second listen() below
  // needs. It replaces the library's default options, so they are applied by hand. Capturing a
  // local by reference works because the library calls it while binding, inside this constructor.
  server_->set_socket_options([&listen_fd](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_fd = sock;
  });

  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, req.body); };
  const std::string all = ".*";
  // The library passes HEAD requests to the GET handlers as well, which is why resolve() has a
  // rule for HEAD.
  server_->Get(all, handler);
  // POST reads its own body, so the parts of a form keep their order (the
  // library's own form map sorts them by name).
  server_->Post(all, [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::string body;
    std::vector<FormPart> parts;
    if (req.is_multipart_form_data()) {
      // The first callback runs once at the start of each part and the second for its content,
      // possibly in several pieces, so back() is the part being read. For a form, `body` stays
      // empty.
      read(
          [&](const httplib::MultipartFormData& part) {
            parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t n) {
            parts.back().content.append(data, n);
            return true;
          });
    } else {
      read([&](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
      });
    }
    serve(req, res, std::move(body), std::move(parts));
  });
  server_->Put(all, handler);
  server_->Patch(all, handler);
  server_->Delete(all, handler);
  server_->Options(all, handler);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0 || listen_fd < 0) fail("cannot listen on 127.0.0.1");
  // The library listens with a backlog of 5; a burst of parallel connects
  // would then wait for SYN retries. Linux lets a second listen() raise it.
  ::listen(listen_fd, 1024);

  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      fail("accept loop did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mu_);
    // Changed under the lock so that a worker between checking the flag and going to sleep cannot
    // miss the wake-up. It has to come before stop(): workers held in a stalled or delayed reply
    // must return before the pool can finish.
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Links made with url() follow front_ when it is set; own_base_url() keeps naming this server's
// port.
std::string FakeHttpServer::base_url() const { return front_.empty() ? own_base_url() : front_; }

std::string FakeHttpServer::own_base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeHttpServer::url(std::string_view path_and_query) const {
  return base_url() + std::string(path_and_query);
}

const std::filesystem::path& FakeHttpServer::ca_file() const {
  if (!tls_) fail("ca_file() of a plain HTTP server");
  return ca_file_;
}

// A route with the same method, pattern and kind gets the new handler in place and keeps its
// fault. An exact route and a prefix route with the same pattern are separate entries.
void FakeHttpServer::add_route(std::string method, std::string pattern, bool prefix, Handler handler) {
  std::lock_guard lock(mu_);
  for (auto& r : routes_) {
    if (r.method == method && r.pattern == pattern && r.prefix == prefix) {
      r.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back({std::move(method), std::move(pattern), prefix, std::move(handler), std::nullopt});
}

void FakeHttpServer::route(std::string method, std::string path, Reply reply) {
  add_route(std::move(method), std::move(path), false,
            [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  add_route(std::move(method), std::move(path), false, std::move(handler));
}

void FakeHttpServer::route_prefix(std::string method, std::string prefix, Reply reply) {
  add_route(std::move(method), std::move(prefix), true,
            [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::route_prefix(std::string method, std::string prefix, Handler handler) {
  add_route(std::move(method), std::move(prefix), true, std::move(handler));
}

// Attaches to the first route with this method and pattern, exact or prefix, and replaces a fault
// already there. With no such route it adds an exact one without a handler, which a later route()
// call fills in. A fault for a prefix route therefore has to be set after route_prefix().
void FakeHttpServer::fault(std::string method, std::string path, Fault fault) {
  std::lock_guard lock(mu_);
  for (auto& r : routes_) {
    if (r.method == method && r.pattern == path) {
      r.fault = std::move(fault);
      return;
    }
  }
  routes_.push_back({std::move(method), std::move(path), false, Handler{}, std::move(fault)});
}

// Only the fault goes. An entry that fault() created stays, and answers 404 until route() gives it
// a handler.
void FakeHttpServer::clear_fault(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto& r : routes_)
    if (r.method == method && r.pattern == path) r.fault.reset();
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mu_);
  return log_.size();
}

// Counts what is in the log now, so after clear_requests() the count starts from zero again.
bool FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return log_.size() >= n; });
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

// An exact path beats any prefix, and among prefixes the longest wins: for "/files/mods/a.jar",
// "/files/mods/" is chosen over "/files/". HEAD falls back to the GET routes only when no HEAD
// route matches. Copies are returned because a pointer into routes_ is valid only under the lock.
std::pair<Handler, std::optional<Fault>> FakeHttpServer::resolve(const std::string& method,
                                                                 const std::string& path) {
  std::lock_guard lock(mu_);
  Route* best = nullptr;
  for (const std::string& m : {method, std::string(method == "HEAD" ? "GET" : "")}) {
    if (m.empty()) continue;
    for (auto& r : routes_) {
      if (r.method != m) continue;
      if (!r.prefix && r.pattern == path) {
        best = &r;
        break;
      }
      if (r.prefix && path.starts_with(r.pattern) &&
          (best == nullptr || (best->prefix && r.pattern.size() > best->pattern.size()))) {
        best = &r;
      }
    }
    if (best != nullptr) break;
  }
  if (best == nullptr) return {Handler{}, std::nullopt};

  std::optional<Fault> fault;
  if (best->fault) {
    fault = best->fault;
    if (best->fault->remaining) {
      // Counted down under the same lock as the lookup, so parallel requests cannot share one use.
      // The copy above was taken first, so the request that uses up the last one still gets the
      // fault.
      if (--*best->fault->remaining <= 0) best->fault.reset();
    }
  }
  return {best->handler, std::move(fault)};
}

// True when the full time has passed, false as soon as the server stops. A wait of zero just
// checks the flag.
bool FakeHttpServer::sleep_unless_stopping(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeHttpServer::serve(const httplib::Request& req, httplib::Response& res, std::string request_body,
                           std::vector<FormPart> parts) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  rec.path = req.path;
  for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
  rec.body = std::move(request_body);
  rec.parts = std::move(parts);
  {
    // Logged before any fault or handler runs, so a request whose connection is then dropped is
    // counted too.
    std::lock_guard lock(mu_);
    log_.push_back(rec);
  }
  cv_.notify_all();

  auto [handler, fault] = resolve(rec.method, rec.path);

  if (fault && fault->kind == Fault::Kind::close) {
    // The write of the reply then fails and the library closes the socket.
    const int fd = find_connection(req.local_port, req.remote_port);
    // Shut down but not closed: the descriptor belongs to the library, and closing it here could
    // free its number for another connection.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    res.status = 500;
    return;
  }
  if (fault && fault->kind == Fault::Kind::status) {
    res.status = fault->code;
    return;
  }
  // After a full wait the normal reply follows; the 503 is sent only when the server stops
  // meanwhile.
  if (fault && fault->kind == Fault::Kind::delay && !sleep_unless_stopping(fault->wait)) {
    res.status = 503;
    return;
  }

  Reply reply;
  if (!handler) {
    reply = Reply::text("no route for " + rec.method + " " + rec.path, 404);
  } else {
    try {
      reply = handler(rec);
    } catch (const std::exception& e) {
      // An exception in a test's handler reaches the client as a 500 with its text, not the
      // library.
      reply = Reply::text(std::string("handler threw: ") + e.what(), 500);
    }
  }

  res.status = reply.status;
  std::string content_type = "application/octet-stream";
  for (const auto& [k, v] : reply.headers) {
    if (text::ascii_iequals(k, "Content-Type")) {
      // The type is handed over together with the body below. A Content-Length from the test is
      // dropped, because the library works out the framing of the body itself.
      content_type = v;
    } else if (!text::ascii_iequals(k, "Content-Length")) {
      res.set_header(k, v);
    }
  }

  if (fault && fault->kind == Fault::Kind::endless) {
    // Shared ownership, as the library calls the provider after serve() has returned. An empty
    // body is replaced by one letter, since an empty piece would carry no data.
    auto piece = std::make_shared<const std::string>(reply.body.empty() ? std::string(1, 'x') : std::move(reply.body));
    res.set_chunked_content_provider(content_type, [this, piece](std::size_t, httplib::DataSink& sink) {
      // Repeats until the server stops or a write to the client fails.
      return sleep_unless_stopping(std::chrono::milliseconds(0)) && sink.write(piece->data(), piece->size());
    });
    return;
  }
  if (!fault || fault->kind != Fault::Kind::stall) {
    res.set_content(std::move(reply.body), content_type);
    return;
  }

  auto body = std::make_shared<const std::string>(std::move(reply.body));
  // A body no longer than `sent_bytes` arrives whole and never stalls.
  const std::size_t sent = std::min(fault->sent_bytes, body->size());
  const auto trickle = fault->trickle_every;
  const int local_port = req.local_port;
  const int remote_port = req.remote_port;
  // -2 means not looked up yet, as distinct from the -1 find_connection() gives for no match.
  auto fd = std::make_shared<int>(-2);
  res.set_content_provider(
      body->size(), content_type,
      [this, body, sent, trickle, local_port, remote_port, fd](std::size_t offset, std::size_t,
                                                               httplib::DataSink& sink) {
        // The library announces the full size and calls again with the offset reached. With a body
        // of 100 bytes and `sent` at 30, the first call writes 30, and the calls from offset 30 on
        // trickle or hold.
        if (offset < sent) return sink.write(body->data() + offset, sent - offset);
        if (trickle) {
          return sleep_unless_stopping(*trickle) && sink.write(body->data() + offset, 1);
        }
        // Stopped for good: hold the connection until the client gives up,
        // so the worker is free again, or the server stops.
        if (*fd == -2) *fd = find_connection(local_port, remote_port);
        // Looks for a hang-up every 20 ms. Returning false makes the library give up the reply
        // with the announced length unmet.
        while (sleep_unless_stopping(std::chrono::milliseconds(20))) {
          if (*fd >= 0 && peer_closed(*fd)) return false;
        }
        return false;
      });
}

}  // namespace tw::test
