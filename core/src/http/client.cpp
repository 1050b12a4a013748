#include "http/client.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "http/wake.hpp"

namespace tw::http {
namespace {

// Both for the first request and for every redirect: a reply must never
// steer the client to file://, ftp:// or the like.
constexpr const char* kProtocols = "http,https";
constexpr const char* kHttpsOnly = "https";
constexpr long kMaxRedirects = 10;
// A burst of ends waits for the next requests in this many handles at most.
constexpr std::size_t kSpareHandles = 16;
// Bytes a transfer takes from its socket at once: curl's 16 KiB cost most
// bodies several receives and several calls of the sink.
constexpr long kReceiveBuffer = 64 * 1024;

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// RFC 9110 token characters: a method is sent verbatim on the request line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    kMarks.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool has_line_break(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

namespace {

Error build_error(std::string cause) {
  return Error(std::move(cause)).add_context("cannot build HTTP client");
}

struct CurlGlobal {
  CURLcode code;
  CurlGlobal() : code(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
};

CURLcode curl_global() {
  static const CurlGlobal global;
  return global.code;
}

struct X509List {
  std::vector<X509*> certs;
  X509List() = default;
  X509List(const X509List&) = delete;
  X509List& operator=(const X509List&) = delete;
  ~X509List() {
    for (X509* c : certs) X509_free(c);
  }
};

void read_certificates(const std::filesystem::path& file, X509List& out) {
  BIO* bio = BIO_new_file(file.c_str(), "r");
  if (bio == nullptr) {
    throw build_error(fmt::format("cannot read CA file {}", text::path_text(file)));
  }
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.certs.push_back(cert);
  BIO_free(bio);
  if (out.certs.empty()) {
    throw build_error(fmt::format("no certificate in CA file {}", text::path_text(file)));
  }
}

// Adds the extra certificates to each new TLS context, on top of the system
// store curl has already loaded into it.
CURLcode add_extra_certificates(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* cert : static_cast<const X509List*>(user)->certs) {
    // OpenSSL ignores a certificate the store already holds.
    if (X509_STORE_add_cert(store, cert) != 1) return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// ---- the system's CA store ----
//
// Parsing the system's bundle (some 150 certificates of ASN.1) is the
// costliest step of a first TLS connection. It is done once for the whole
// process, ahead of the first request when load_trust_store runs at start,
// and again only when the bundle's file changes; each client builds its
// store from the parsed certificates once, on its network thread.

// What tells one state of the bundle's file from another.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_s = 0;
  long mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The certificates and revocation lists of one state of a bundle, read as
// libcurl reads its CA file (X509_STORE_load_file: every PEM certificate
// and CRL in it); `ok` false when that fails, as it fails for libcurl.
struct TrustBundle {
  std::optional<FileIdentity> identity;  // before it was read; none: no file
  bool ok = false;
  std::vector<X509*> certs;
  std::vector<X509_CRL*> crls;

  TrustBundle() = default;
  TrustBundle(const TrustBundle&) = delete;
  TrustBundle& operator=(const TrustBundle&) = delete;
  ~TrustBundle() {
    for (X509* c : certs) X509_free(c);
    for (X509_CRL* c : crls) X509_CRL_free(c);
  }
};

std::shared_ptr<const TrustBundle> read_bundle(const std::string& path) {
  auto bundle = std::make_shared<TrustBundle>();
  bundle->identity = identity_of(path);
  if (!bundle->identity) return bundle;
  // Errors of a failed read stay off this thread's queue, where curl would
  // take them for a later connection's.
  ERR_set_mark();
  X509_STORE* store = X509_STORE_new();
  if (store != nullptr && X509_STORE_load_file(store, path.c_str()) == 1) {
    bundle->ok = true;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
      if (X509* cert = X509_OBJECT_get0_X509(object); cert != nullptr && X509_up_ref(cert) == 1) {
        bundle->certs.push_back(cert);
      } else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object); crl != nullptr && X509_CRL_up_ref(crl) == 1) {
        bundle->crls.push_back(crl);
      }
    }
  }
  X509_STORE_free(store);
  ERR_pop_to_mark();
  return bundle;
}

// The bundles read so far, one per path (the system's, and in tests their
// own), shared by every client of the process.
class TrustBundles {
 public:
  // The bundle at `path` as its file is now: the one read before while the
  // file is unchanged; else read here, or, while another thread reads it,
  // what that thread reads. `wait` false: none when another thread reads it.
  std::shared_ptr<const TrustBundle> get(const std::string& path, bool wait) {
    const std::optional<FileIdentity> now = identity_of(path);
    std::unique_lock hold(lock_);
    Slot& slot = slots_[path];
    for (;;) {
      if (slot.bundle && now && slot.bundle->identity == now) return slot.bundle;
      if (!slot.reading) break;
      if (!wait) return nullptr;
      slot.read.wait(hold);
    }
    slot.reading = true;
    hold.unlock();
    std::shared_ptr<const TrustBundle> fresh;
    try {
      fresh = read_bundle(path);
    } catch (...) {
      fresh = std::make_shared<const TrustBundle>();  // out of memory: not trusted
    }
    hold.lock();
    slot.bundle = fresh;
    slot.reading = false;
    slot.read.notify_all();
    return fresh;
  }

 private:
  struct Slot {
    std::shared_ptr<const TrustBundle> bundle;
    bool reading = false;
    std::condition_variable read;
  };
  std::mutex lock_;
  std::map<std::string, Slot> slots_;
};

TrustBundles& trust_bundles() {
  // Never destroyed: a client's network thread may still use it while the
  // process exits.
  static TrustBundles* const bundles = new TrustBundles;
  return *bundles;
}

// libcurl's own CA file when it is a regular file, else none (a build that
// only names a CA folder keeps its own loading).
std::optional<std::string> system_ca_bundle() {
  static const std::optional<std::string> bundle = []() -> std::optional<std::string> {
    CURL* probe = curl_easy_init();
    if (probe == nullptr) return std::nullopt;
    std::optional<std::string> out;
    char* file = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr && *file != '\0') {
      std::error_code ec;
      if (std::filesystem::is_regular_file(file, ec)) out = file;
    }
    curl_easy_cleanup(probe);
    return out;
  }();
  return bundle;
}

// One client's CA store: the bundle's certificates and the client's extra
// ones. Touched only on the client's network thread, which is the only one
// that makes TLS contexts, so curl's own settings on the store (it sets its
// verify flags on every new context's store) never race another thread.
struct ClientTrust {
  std::string bundle_path;
  const X509List* extra = nullptr;
  std::shared_ptr<const TrustBundle> source;  // what `store` was built from
  X509_STORE* store = nullptr;

  ClientTrust() = default;
  ClientTrust(const ClientTrust&) = delete;
  ClientTrust& operator=(const ClientTrust&) = delete;
  ~ClientTrust() { X509_STORE_free(store); }

  // The store for a new connection, rebuilt when the bundle has changed;
  // null when the bundle cannot be read.
  X509_STORE* current() {
    std::shared_ptr<const TrustBundle> bundle = trust_bundles().get(bundle_path, true);
    if (!bundle->ok) return nullptr;
    if (bundle == source) return store;
    X509_STORE* fresh = X509_STORE_new();
    bool ok = fresh != nullptr;
    // OpenSSL ignores a certificate the store already holds.
    for (X509* cert : bundle->certs) ok = ok && X509_STORE_add_cert(fresh, cert) == 1;
    for (X509_CRL* crl : bundle->crls) ok = ok && X509_STORE_add_crl(fresh, crl) == 1;
    if (extra != nullptr)
      for (X509* cert : extra->certs) ok = ok && X509_STORE_add_cert(fresh, cert) == 1;
    if (!ok) {
      X509_STORE_free(fresh);
      return nullptr;
    }
    X509_STORE_free(store);
    store = fresh;
    source = std::move(bundle);
    return store;
  }
};

}  // namespace

void load_trust_store() noexcept {
  try {
    if (curl_global() != CURLE_OK) return;
    if (const auto bundle = system_ca_bundle()) trust_bundles().get(*bundle, false);
  } catch (...) {
    // The first connection reads it then.
  }
}

// ---- Response ----

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::ascii_iequals(k, name)) return v;
  return std::nullopt;
}

namespace {

// The host of an address, lower case; none when it has no plain host.
std::optional<std::string> host_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != '\0') {
    out = text::ascii_lower(host);
  }
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

}  // namespace

void error_for_status(const Response& response) {
  if (response.status < 400) return;
  throw Error(fmt::format("HTTP status {} error ({} {}) for url ({})",
                          response.status < 500 ? "client" : "server", response.status,
                          reason_phrase(response.status), response.url),
              ErrorKind::http_status)
      .with_status(response.status, fmt::format("{} {}", response.status, reason_phrase(response.status)))
      .with_host(host_of(response.url));
}

// ---- the network thread ----

namespace {

struct Transfer {
  Request request;
  std::function<void(std::exception_ptr, Response)> done;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Response response;
  std::uint64_t id = 0;
  Resume resume;  // for a stream sink
  std::exception_ptr sink_error;
  bool in_body = false;  // the final response's head is complete
  bool redirect_head = false;
  bool location = false;  // the head read so far names a Location
  bool own_header_list = true;  // else the client's shared one
  char error[CURL_ERROR_SIZE] = {};
  // Said when the CA store could not be set up, in place of curl's words for
  // a failed context callback.
  std::string trust_error;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (own_header_list) curl_slist_free_all(header_list);
  }
};

// Gives each new TLS context the client's CA store, in place of the one
// libcurl would parse from its CA file for it.
CURLcode use_trust_store(CURL* easy, void* ssl_ctx, void* user) {
  auto& trust = *static_cast<ClientTrust*>(user);
  X509_STORE* store = trust.current();
  if (store != nullptr) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
  }
  Transfer* t = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t) == CURLE_OK && t != nullptr) {
    // libcurl's own words for a CA file it cannot use.
    t->trust_error = fmt::format("error setting certificate file: {}", trust.bundle_path);
  }
  return CURLE_SSL_CACERT_BADFILE;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response: after a redirect only the last one's headers count.
    t.response.headers.clear();
    t.redirect_head = false;
    t.location = false;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      const int status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      t.redirect_head = status >= 300 && status < 400;
    }
    return n;
  }
  const std::string_view trimmed = trim_ows(line);
  if (trimmed.empty()) {
    // End of a head; a redirect's body is skipped by curl, any other's is ours.
    if (!(t.redirect_head && t.location)) t.in_body = true;
    return n;
  }
  const auto colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view name = trimmed.substr(0, colon);
    t.location = t.location || text::ascii_iequals(name, "Location");
    if (t.request.keep_headers)
      t.response.headers.emplace_back(std::string(name), std::string(trim_ows(trimmed.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.in_body = true;
  if (!t.request.body_sink && !t.request.stream_sink) {
    t.response.body.append(data, n);
    return n;
  }
  try {
    if (t.request.stream_sink) {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      if (t.request.stream_sink(static_cast<int>(status), std::string_view(data, n), t.resume) == Flow::hold) {
        return CURL_WRITEFUNC_PAUSE;
      }
    } else {
      t.request.body_sink(std::string_view(data, n));
    }
  } catch (...) {
    t.sink_error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// The environment names a proxy for `url`, the way curl picks one
// ("<scheme>_proxy", then "all_proxy", unless "no_proxy" lists the host).
bool proxy_applies(const std::string& url, const std::optional<std::string>& host) {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
  };
  const bool https = text::ascii_lower(url.substr(0, 8)) == "https://";
  std::string proxy = https ? env("https_proxy") : env("http_proxy");
  if (proxy.empty() && https) proxy = env("HTTPS_PROXY");
  if (proxy.empty()) proxy = env("all_proxy");
  if (proxy.empty()) proxy = env("ALL_PROXY");
  if (proxy.empty()) return false;
  std::string no_proxy = env("no_proxy");
  if (no_proxy.empty()) no_proxy = env("NO_PROXY");
  if (no_proxy == "*") return false;
  if (!host) return true;
  std::string_view rest(no_proxy);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string entry(trim_ows(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.starts_with('.')) entry.erase(0, 1);
    entry = text::ascii_lower(entry);
    if (entry.empty()) continue;
    if (*host == entry || (host->size() > entry.size() && host->ends_with("." + entry))) return false;
  }
  return true;
}

// How a transfer failed, from curl's own result code and what the
// connection told of the proxy, with the host it names; none for a failure
// the page has no words for.
struct HowItFailed {
  ErrorKind kind = ErrorKind::http_send;
  std::optional<std::string> host;
  int proxy_answer = 0;
};

std::optional<HowItFailed> transfer_failure(const Transfer& t, CURLcode code) {
  // The address curl was at when it failed, after any redirect.
  char* at = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &at);
  const std::string url = at != nullptr && *at != '\0' ? std::string(at) : t.request.url;
  HowItFailed out;
  out.host = host_of(url);
  long connect_code = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK && connect_code >= 300) {
    out.kind = ErrorKind::proxy_refused;
    out.proxy_answer = static_cast<int>(connect_code);
    return out;
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      out.kind = ErrorKind::proxy_unreachable;
      out.host.reset();
      return out;
    case CURLE_COULDNT_CONNECT:
      if (proxy_applies(url, out.host)) {
        out.kind = ErrorKind::proxy_unreachable;
        out.host.reset();
        return out;
      }
      out.kind = ErrorKind::unreachable;
      return out;
    case CURLE_COULDNT_RESOLVE_HOST:
      out.kind = ErrorKind::unreachable;
      return out;
    case CURLE_OPERATION_TIMEDOUT:
      out.kind = ErrorKind::timed_out;
      return out;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      out.kind = ErrorKind::broke_off;
      return out;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      out.kind = ErrorKind::insecure;
      return out;
    default:
      return std::nullopt;
  }
}

Error transfer_error(const Transfer& t, CURLcode code) {
  long redirects = 0;
  if (code == CURLE_UNSUPPORTED_PROTOCOL && t.request.https_redirects_only &&
      curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0) {
    // curl has moved on to the address it then refused to fetch.
    char* url = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
    return Error(fmt::format("refused a redirect to {}: only https is allowed", url != nullptr ? url : "another address"),
                 ErrorKind::http_send);
  }
  std::string message = !t.trust_error.empty() ? t.trust_error
                        : t.error[0] != '\0'     ? std::string(t.error)
                                                 : curl_easy_strerror(code);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  // A time limit is the client's time-out whatever part it cut short.
  const bool in_reply = code != CURLE_OPERATION_TIMEDOUT &&
                        (code == CURLE_PARTIAL_FILE || code == CURLE_BAD_CONTENT_ENCODING || t.in_body);
  Error error(std::move(message), in_reply ? ErrorKind::http_body : ErrorKind::http_send);
  if (auto how = transfer_failure(t, code)) {
    error.with_kind(how->kind).with_host(std::move(how->host));
    if (how->proxy_answer != 0) error.with_status(how->proxy_answer);
  }
  if (in_reply) error.mark_in_reply();
  return error;
}

// Gives the caller its result. The request's sinks are let go first: once
// the result is over there, the caller may resume and end, and what they
// hold of it must not be released here after that. The completion moves on
// what it hands over.
void hand_over(Transfer& t, std::exception_ptr error, Response response) noexcept {
  std::function<void(std::exception_ptr, Response)> done = std::exchange(t.done, nullptr);
  t.request.body_sink = nullptr;
  t.request.stream_sink = nullptr;
  try {
    done(error, std::move(response));
  } catch (...) {
    // A completion only hands the result over; nothing may escape the thread.
  }
}

void complete(Transfer& t, CURLcode code) {
  std::exception_ptr error;
  Response response;
  if (t.sink_error) {
    error = t.sink_error;
  } else if (code != CURLE_OK) {
    error = std::make_exception_ptr(transfer_error(t, code));
  } else {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    char* url = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
    response = std::move(t.response);
    response.status = static_cast<int>(status);
    response.url = url != nullptr ? url : t.request.url;
  }
  hand_over(t, error, std::move(response));
}

void fail(Transfer& t, Error error) { hand_over(t, std::make_exception_ptr(std::move(error)), Response{}); }

// What the network thread needs; it keeps a reference of its own, so a
// client released on that thread (by a completion or a body sink) can let the
// thread finish by itself.
// TLS sessions shared by every transfer of one client, so a new connection
// to a host seen before resumes its session instead of a full handshake.
// Transfers are set up on callers' threads, so the share is locked.
struct SessionShare {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SessionShare*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<SessionShare*>(user)->locks[data].unlock(); }

  SessionShare() = default;
  SessionShare(const SessionShare&) = delete;
  SessionShare& operator=(const SessionShare&) = delete;
  ~SessionShare() {
    if (share != nullptr) curl_share_cleanup(share);
  }
};

struct Core {
  ClientOptions options;
  X509List extra_certs;
  curl_slist* connect_to = nullptr;  // the loopback hosts in curl's form
  // Cleaned up as a member, after the destructor has freed the multi and
  // every handle that used it.
  SessionShare sessions;
  // The CA store of every connection, when the CA file is there; without
  // one libcurl is left its own CA folder. libcurl's own parsing would run
  // on the network thread for the first connection of every client, and a
  // build that also names a CA folder (Debian's does) for every connection.
  std::unique_ptr<ClientTrust> trust;
  CURLM* multi = nullptr;

  std::mutex mu;
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<std::uint64_t> resumed;  // ids of held transfers to go on
  std::uint64_t next_id = 0;
  bool stopping = false;
  bool closed = false;  // every request fails from now on (`HttpClient::close`)
  // Under `mu`.
  WakeFlags wake;

  // The header list of a request that names no header of its own: only
  // the two curl would otherwise add taken away. Made once, shared.
  curl_slist* plain_headers = nullptr;

  // Handles of ended transfers, out of the multi, for the next requests to
  // reset and reuse: a fresh handle per file cost an allocation of the
  // handle and its receive buffer, and their first-touch pages, each time.
  std::vector<CURL*> spare;

  // With `mu` held: whether the caller has to wake the thread.
  bool needs_wakeup() { return wake.needs_wakeup(); }

  // On the network thread, once the handle is out of the multi. Reset here,
  // where curl made the transfer's allocations: freeing them on another
  // thread contends for this thread's heap.
  void give_back(Transfer& t) {
    {
      std::lock_guard lock(mu);
      if (spare.size() >= kSpareHandles) return;
    }
    curl_easy_reset(t.easy);
    std::lock_guard lock(mu);
    spare.push_back(std::exchange(t.easy, nullptr));
  }

  // A reset handle from the spares, else a new one; `reused` says which.
  CURL* take_handle(bool& reused) {
    {
      std::lock_guard lock(mu);
      if (!spare.empty()) {
        CURL* easy = spare.back();
        spare.pop_back();
        reused = true;
        return easy;
      }
    }
    reused = false;
    return curl_easy_init();
  }

  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core() {
    for (CURL* easy : spare) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(connect_to);
    curl_slist_free_all(plain_headers);
  }

  void run();
};

void Core::run() {
  // OpenSSL writes to sockets without MSG_NOSIGNAL; a peer that hangs up
  // must not end the process with SIGPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
  std::vector<std::unique_ptr<Transfer>> fresh;
  std::vector<std::uint64_t> to_resume;
  for (;;) {
    bool ending = false;
    {
      std::lock_guard lock(mu);
      fresh.swap(incoming);
      to_resume.swap(resumed);
      wake.taken();
      if (stopping) break;
      ending = closed;
    }
    if (ending) {
      // Closed: what is in flight ends now, cancelled, as does what comes.
      for (auto& t : fresh) fail(*t, Error("HTTP client closed", ErrorKind::cancelled));
      fresh.clear();
      for (auto& [easy, t] : active) {
        curl_multi_remove_handle(multi, easy);
        fail(*t, Error("HTTP client closed", ErrorKind::cancelled));
      }
      active.clear();
      to_resume.clear();
    }
    // Only here, on this thread: curl's handles are not shared. Unpausing
    // may hand the held chunk to the sink at once, and a failure there (the
    // sink's, or curl's on the stream) ends the transfer: left in the multi
    // it would stay held until its time limit.
    for (std::uint64_t id : to_resume) {
      const auto it = std::find_if(active.begin(), active.end(), [id](const auto& a) { return a.second->id == id; });
      if (it == active.end()) continue;  // ended meanwhile
      const CURLcode rc = curl_easy_pause(it->first, CURLPAUSE_CONT);
      if (rc == CURLE_OK) continue;
      curl_multi_remove_handle(multi, it->first);
      std::unique_ptr<Transfer> t = std::move(it->second);
      active.erase(it);
      complete(*t, rc);
    }
    to_resume.clear();
    for (auto& t : fresh) {
      const CURLMcode mc = curl_multi_add_handle(multi, t->easy);
      if (mc != CURLM_OK) {
        fail(*t, Error(curl_multi_strerror(mc), ErrorKind::http_send));
      } else {
        CURL* easy = t->easy;
        active.emplace(easy, std::move(t));
      }
    }
    fresh.clear();

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, easy);
      auto it = active.find(easy);
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      active.erase(it);
      complete(*t, code);
      // A failed transfer's handle goes: only a clean end is known to leave
      // nothing behind that a reset would miss.
      if (code == CURLE_OK) give_back(*t);
    }
    // Sleeps until a socket is ready, curl's next time-out, or a wakeup (a
    // new request, a resumed one, the end). With nothing in flight there is
    // nothing to look at on a timer: an idle launcher's thread stays asleep.
    {
      std::lock_guard lock(mu);
      // What came while this thread was busy is taken before it sleeps.
      if (!wake.may_sleep(!incoming.empty() || !resumed.empty() || stopping)) continue;
    }
    curl_multi_poll(multi, nullptr, 0, active.empty() ? std::numeric_limits<int>::max() : 1000, nullptr);
  }

  // Only reached when every client handle is gone; a request still here
  // had no one left to wait for it, but its completion still runs once.
  for (auto& t : fresh) fail(*t, Error("HTTP client closed", ErrorKind::cancelled));
  for (auto& [easy, t] : active) {
    curl_multi_remove_handle(multi, easy);
    fail(*t, Error("HTTP client closed", ErrorKind::cancelled));
  }
}

}  // namespace

struct HttpClient::Engine {
  std::shared_ptr<Core> core;
  std::thread thread;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() {
    {
      std::lock_guard lock(core->mu);
      core->stopping = true;
    }
    curl_multi_wakeup(core->multi);
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // the thread holds the core and ends by itself
    } else if (thread.joinable()) {
      thread.join();
    }
  }
};

// ---- building ----

namespace {

// curl reads 0 as "no limit"; a limit is never less than a millisecond.
long limit_ms(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(d.count(), 1)); }

// Options every transfer shares; checked once when the client is built, so a
// libcurl without them fails there rather than on each request.
CURLcode apply_common(CURL* easy, const Core& core) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, opt, value);
  };
  set(CURLOPT_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_USERAGENT, core.options.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, limit_ms(core.options.connect_timeout));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(core.options.stall_limit.count(), 1)));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Wait for a connection that may multiplex rather than open another.
  set(CURLOPT_PIPEWAIT, 1L);
  if (core.trust) {
    // Nothing for libcurl to parse, nothing for it to keep: the callback
    // hands each context the client's store, on which libcurl then sets
    // the same verify flags as on one it loaded itself.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(core.trust.get()));
  } else if (!core.extra_certs.certs.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_certificates);
    set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&core.extra_certs));
  }
  if (core.sessions.share != nullptr) set(CURLOPT_SHARE, core.sessions.share);
  if (core.connect_to != nullptr) set(CURLOPT_CONNECT_TO, core.connect_to);
  return rc;
}

// The request carries only what the caller asked for: no form content type
// curl would add to a body, no "Expect: 100-continue" pause before one.
bool suppress_added_headers(curl_slist*& list, bool has_content_type, bool has_expect) {
  for (const char* suppressed : {has_content_type ? nullptr : "Content-Type:", has_expect ? nullptr : "Expect:"}) {
    if (suppressed == nullptr) continue;
    curl_slist* next = curl_slist_append(list, suppressed);
    if (next == nullptr) return false;
    list = next;
  }
  return true;
}

}  // namespace

HttpClient http_client(ClientOptions options) {
  if (const CURLcode rc = curl_global(); rc != CURLE_OK) throw build_error(curl_easy_strerror(rc));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    throw build_error("libcurl has no TLS support");
  }

  auto core = std::make_shared<Core>();
  core->options = std::move(options);
  if (!core->options.extra_ca_file.empty()) read_certificates(core->options.extra_ca_file, core->extra_certs);
  for (const auto& [host, port] : core->options.loopback_hosts) {
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
    if (!plain) throw build_error(fmt::format("invalid loopback host {:?}", host));
    const std::string entry = fmt::format("{}:443:127.0.0.1:{}", host, port);
    curl_slist* next = curl_slist_append(core->connect_to, entry.c_str());
    if (next == nullptr) throw build_error("out of memory");
    core->connect_to = next;
  }

  if (!suppress_added_headers(core->plain_headers, false, false)) throw build_error("out of memory");

  core->multi = curl_multi_init();
  if (core->multi == nullptr) throw build_error("curl_multi_init failed");
  if (const CURLMcode mc = curl_multi_setopt(core->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
      mc != CURLM_OK) {
    throw build_error(curl_multi_strerror(mc));
  }

  core->sessions.share = curl_share_init();
  if (core->sessions.share == nullptr) throw build_error("curl_share_init failed");
  CURLSH* share = core->sessions.share;
  if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SessionShare::lock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SessionShare::unlock) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(&core->sessions)) != CURLSHE_OK ||
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    throw build_error("cannot share TLS sessions");
  }

  std::optional<std::string> bundle =
      core->options.ca_bundle.empty() ? system_ca_bundle() : std::optional(core->options.ca_bundle.native());
  if (bundle) {
    core->trust = std::make_unique<ClientTrust>();
    core->trust->bundle_path = std::move(*bundle);
    core->trust->extra = &core->extra_certs;
  }
  CURL* probe = curl_easy_init();
  if (probe == nullptr) throw build_error("curl_easy_init failed");
  CURLcode rc = apply_common(probe, *core);
  if (rc == CURLE_OK) rc = curl_easy_setopt(probe, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_cleanup(probe);
  if (rc != CURLE_OK) throw build_error(curl_easy_strerror(rc));

  auto engine = std::make_shared<HttpClient::Engine>();
  engine->core = core;
  try {
    engine->thread = std::thread([core] { core->run(); });
  } catch (const std::exception& e) {
    throw build_error(e.what());
  }
  return HttpClient(std::move(engine));
}

// ---- sending ----

namespace {

// The innermost start batch of this thread.
thread_local HttpClient::StartBatch* current_start_batch = nullptr;

}  // namespace

void HttpClient::start(const std::shared_ptr<Engine>& engine, Request request, Completion done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  const Core& core = *engine->core;
  const Request& req = t->request;

  auto refuse = [&](std::string message) {
    fail(*t, Error(std::move(message), ErrorKind::http_send));
  };
  if (!is_token(req.method)) return refuse(fmt::format("invalid HTTP method {:?}", req.method));
  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name) || has_line_break(value)) {
      return refuse(fmt::format("invalid HTTP header {:?}", name));
    }
    has_content_type = has_content_type || text::ascii_iequals(name, "Content-Type");
    has_expect = has_expect || text::ascii_iequals(name, "Expect");
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (next == nullptr) return refuse("out of memory");
    t->header_list = next;
  }
  if (req.headers.empty()) {
    t->header_list = core.plain_headers;
    t->own_header_list = false;
  } else if (!suppress_added_headers(t->header_list, has_content_type, has_expect)) {
    return refuse("out of memory");
  }

  bool reused = false;
  t->easy = engine->core->take_handle(reused);
  if (t->easy == nullptr) return refuse("curl_easy_init failed");
  CURL* easy = t->easy;
  CURLcode rc = apply_common(easy, core);
  // A handle whose last stream ended while others still used its HTTP/2
  // connection keeps its receive buffer, and this libcurl then refuses a
  // new size: it reads at curl's own size instead, which is as sound.
  if (const CURLcode size_rc = curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
      size_rc != CURLE_OK && !(reused && size_rc == CURLE_BAD_FUNCTION_ARGUMENT)) {
    rc = size_rc;
  }
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, opt, value);
  };
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PRIVATE, static_cast<void*>(t.get()));
  set(CURLOPT_TIMEOUT_MS, limit_ms(req.timeout.value_or(core.options.request_timeout)));
  set(CURLOPT_ERRORBUFFER, t->error);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
  set(CURLOPT_HTTPHEADER, t->header_list);
  if (req.https_redirects_only) set(CURLOPT_REDIR_PROTOCOLS_STR, kHttpsOnly);

  const bool sends_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (req.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && !sends_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (req.method != "POST") {
    set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (sends_body) {
    // curl reads the body from the transfer, which outlives the request.
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    set(CURLOPT_POSTFIELDS, req.body.data());
  }
  if (rc != CURLE_OK) return refuse(curl_easy_strerror(rc));

  Core& shared = *engine->core;
  bool wake = false;
  bool closed = false;
  {
    std::lock_guard lock(shared.mu);
    if (shared.stopping) return refuse("HTTP client closed");
    closed = shared.closed;
  }
  // Told outside the lock: a completion may start the next request at once.
  if (closed) return fail(*t, Error("HTTP client closed", ErrorKind::cancelled));
  {
    std::lock_guard lock(shared.mu);
    t->id = ++shared.next_id;
    if (t->request.stream_sink) {
      t->resume = [core = std::weak_ptr<Core>(engine->core), id = t->id] {
        const auto alive = core.lock();
        if (!alive) return;
        bool wake = false;
        {
          std::lock_guard lock(alive->mu);
          alive->resumed.push_back(id);
          wake = alive->needs_wakeup();
        }
        if (wake) curl_multi_wakeup(alive->multi);
      };
    }
    shared.incoming.push_back(std::move(t));
    // A batch's start waits for the batch's next wake-up; it never holds
    // back another thread's, which wakes the thread as always (and takes
    // what the batch queued with it).
    StartBatch* batch = current_start_batch;
    while (batch != nullptr && batch->engine_ != engine) batch = batch->outer_;
    if (batch != nullptr && !WakeFlags::batch_start_wakes(batch->held_)) return;
    wake = shared.needs_wakeup();
  }
  if (wake) curl_multi_wakeup(shared.multi);
}

void HttpClient::close() const {
  Core& core = *engine_->core;
  {
    std::lock_guard lock(core.mu);
    if (core.closed) return;
    core.closed = true;
  }
  curl_multi_wakeup(core.multi);
}

HttpClient::StartBatch::StartBatch(const HttpClient& client)
    : engine_(client.engine_), outer_(current_start_batch) {
  current_start_batch = this;
}

HttpClient::StartBatch::~StartBatch() {
  current_start_batch = outer_;
  if (held_ == 0) return;
  Core& core = *engine_->core;
  bool wake = false;
  {
    std::lock_guard lock(core.mu);
    wake = core.needs_wakeup();
  }
  if (wake) curl_multi_wakeup(core.multi);
}

Response HttpClient::send_blocking(Request request) const {
  if (engine_->thread.get_id() == std::this_thread::get_id()) {
    throw Error("a blocking HTTP request from the client's own network thread");
  }
  // Shared: the network thread may still be inside set_value when get()
  // returns here.
  auto promise = std::make_shared<std::promise<Response>>();
  auto future = promise->get_future();
  start(engine_, std::move(request), [promise](std::exception_ptr error, Response response) {
    if (error) {
      promise->set_exception(error);
    } else {
      promise->set_value(std::move(response));
    }
  });
  return future.get();
}

// ---- checked helpers ----

namespace {

[[noreturn]] void rethrow_with_context(std::string context) {
  try {
    throw;
  } catch (Error& e) {
    e.add_context(std::move(context));
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what()).add_context(std::move(context));
  }
}

asio::awaitable<Response> checked(HttpClient client, Request request) {
  std::string context = fmt::format("{} {}", request.method, request.url);
  Response response;
  try {
    response = co_await client.send(std::move(request));
    error_for_status(response);
  } catch (...) {
    rethrow_with_context(std::move(context));
  }
  co_return response;
}

asio::awaitable<std::string> checked_get(HttpClient client, std::string url, bool as_text) {
  Request request;
  request.url = std::move(url);
  Response response = co_await checked(std::move(client), std::move(request));
  if (as_text) co_return text::lossy_utf8(response.body);
  co_return std::move(response.body);
}

}  // namespace

asio::awaitable<std::string> HttpClient::get_text(std::string url) const {
  return checked_get(*this, std::move(url), true);
}

asio::awaitable<std::string> HttpClient::get_bytes(std::string url) const {
  return checked_get(*this, std::move(url), false);
}

asio::awaitable<std::string> HttpClient::get_json_text(std::string url) const {
  // JSON readers check UTF-8 themselves and report it as a decode failure.
  return checked_get(*this, std::move(url), false);
}

asio::awaitable<Response> HttpClient::post(std::string url, std::string body, std::string content_type) const {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", std::move(content_type));
  return checked(*this, std::move(request));
}

}  // namespace tw::http
