#pragma once
// The one error value of the launcher: a chain of messages, outermost first.
// Operations throw it; each layer that passes it up may put a context message
// in front; a command shows it to the page as one line (`error_text`).

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace tw {

// What happened at the innermost cause, named where it happens (the HTTP
// client, the download engine, the version list, Java, the ZIP reader) and
// carried with the error; never read back from its text. Callers react to a
// kind (a missing file, an HTTP status) and the page words some of them for
// a player (`is_player_failure`).
enum class ErrorKind {
  other,
  io,                 // a system call failed; `sys_errno` says which
  parse,              // a record or document did not read
  cancelled,
  install_changed,    // installed game files differ from the install; a reinstall mends it
  http_send,          // the request could not be sent or its connection failed, as none of the next six says
  unreachable,        // the host could not be reached: `host`
  timed_out,          // no answer in time: `host`
  broke_off,          // the connection broke off: `host`
  insecure,           // the secure connection failed: `host`
  proxy_unreachable,  // the network's proxy could not be reached
  proxy_refused,      // the proxy refused the connection: `host`, and `status` is its answer
  http_status,        // the server answered with a failure status: `host`, `status`, `status_text`
  http_body,          // reading the reply body failed
  http_decode,        // the reply body was not what was expected
  unknown_version,    // a Minecraft version not in the game's list: `version`
  no_java,            // no Java build to download: `java`, `system`
  not_a_zip,          // a file that is no archive: `file`, and `version` for a game jar
};

// The kinds the page words for a player; it shows the error's text unchanged
// under its sentence.
constexpr bool is_player_failure(ErrorKind k) noexcept {
  switch (k) {
    case ErrorKind::unreachable:
    case ErrorKind::timed_out:
    case ErrorKind::broke_off:
    case ErrorKind::insecure:
    case ErrorKind::proxy_unreachable:
    case ErrorKind::proxy_refused:
    case ErrorKind::http_status:
    case ErrorKind::unknown_version:
    case ErrorKind::no_java:
    case ErrorKind::not_a_zip:
      return true;
    case ErrorKind::other:
    case ErrorKind::io:
    case ErrorKind::parse:
    case ErrorKind::cancelled:
    case ErrorKind::install_changed:
    case ErrorKind::http_send:
    case ErrorKind::http_body:
    case ErrorKind::http_decode:
      return false;
  }
  return false;
}

// The facts known where the failure happened; each set only by the code
// that knows it, and kept through every context added later.
struct ErrorFacts {
  int sys_errno = 0;                        // the system error number
  int status = 0;                           // the HTTP status: the server's, or the proxy's answer
  std::optional<std::string> status_text;   // the status with its reason, "404 Not Found"
  std::optional<std::string> host;          // the host a network failure names; absent when it names none
  std::optional<std::string> version;       // the Minecraft version
  std::optional<std::string> java;          // the Java major version
  std::optional<std::string> system;        // the system and architecture, "linux x64"
  std::optional<std::string> file;          // the file's name
  bool in_reply = false;                    // it happened after the reply's head had come: a body cut short
  bool operator==(const ErrorFacts&) const = default;
};

class Error : public std::exception {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other)
      : chain_{std::move(message)}, kind_(kind) {
    rebuild();
  }

  // The messages, outermost first; the first is the context most recently added.
  const std::vector<std::string>& chain() const noexcept { return chain_; }
  const std::string& message() const noexcept { return chain_.front(); }
  const std::string& innermost() const noexcept { return chain_.back(); }
  ErrorKind kind() const noexcept { return kind_; }
  const ErrorFacts& facts() const noexcept { return facts_; }
  int sys_errno() const noexcept { return facts_.sys_errno; }
  int status() const noexcept { return facts_.status; }

  Error& with_kind(ErrorKind k) & { kind_ = k; return *this; }
  Error&& with_kind(ErrorKind k) && { return std::move(with_kind(k)); }
  Error& with_errno(int e) & { facts_.sys_errno = e; return *this; }
  Error&& with_errno(int e) && { return std::move(with_errno(e)); }
  Error& with_status(int s, std::optional<std::string> text = std::nullopt) & {
    facts_.status = s;
    facts_.status_text = std::move(text);
    return *this;
  }
  Error&& with_status(int s, std::optional<std::string> text = std::nullopt) && {
    return std::move(with_status(s, std::move(text)));
  }
  Error& with_host(std::optional<std::string> h) & { facts_.host = std::move(h); return *this; }
  Error&& with_host(std::optional<std::string> h) && { return std::move(with_host(std::move(h))); }
  Error& with_version(std::string v) & { facts_.version = std::move(v); return *this; }
  Error&& with_version(std::string v) && { return std::move(with_version(std::move(v))); }
  Error& with_java(std::string j) & { facts_.java = std::move(j); return *this; }
  Error&& with_java(std::string j) && { return std::move(with_java(std::move(j))); }
  Error& with_system(std::string s) & { facts_.system = std::move(s); return *this; }
  Error&& with_system(std::string s) && { return std::move(with_system(std::move(s))); }
  Error& with_file(std::string f) & { facts_.file = std::move(f); return *this; }
  Error&& with_file(std::string f) && { return std::move(with_file(std::move(f))); }
  Error& with_facts(ErrorFacts f) & { facts_ = std::move(f); return *this; }
  Error&& with_facts(ErrorFacts f) && { return std::move(with_facts(std::move(f))); }
  Error& mark_in_reply() & { facts_.in_reply = true; return *this; }
  Error&& mark_in_reply() && { return std::move(mark_in_reply()); }

  // Puts `context` in front: it becomes the outermost message.
  Error& add_context(std::string context) & {
    chain_.insert(chain_.begin(), std::move(context));
    rebuild();
    return *this;
  }
  Error&& add_context(std::string context) && { return std::move(add_context(std::move(context))); }

  // The one-line text: every message joined by ": ".
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  void rebuild();

  std::vector<std::string> chain_;
  std::string text_;
  ErrorKind kind_;
  ErrorFacts facts_;
};

// The request could not be sent or the connection failed before a reply came.
bool failed_to_send(const Error& e) noexcept;
// A reply came but its body could not be read or was refused: the service
// was reached.
bool failed_in_reply(const Error& e) noexcept;

inline std::string error_text(const Error& e) { return e.text(); }

// The text of any exception: an Error's chain, else what() of the exception.
std::string error_text(const std::exception& e);
std::string current_error_text();  // of the exception being handled
// A new error of `text` (which tells of `cause` in its own words) that keeps
// the cause's kind and facts when the page words its kind.
Error error_told_as(const std::exception_ptr& cause, std::string text);
// Likewise of the exception being handled.
Error current_error_told_as(std::string text);

template <class... A>
Error make_error(fmt::format_string<A...> f, A&&... args) {
  return Error(fmt::format(f, std::forward<A>(args)...));
}

// An io Error for a system error number: the system's own message.
Error sys_error(int err);
// `context` over the system error `err`, e.g. "write /x/.a.1.part: No space left on device".
Error sys_error(int err, std::string context);

// Runs `body`; an Error or other exception thrown by it gets `message` in front.
template <class F>
decltype(auto) context(std::string message, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (Error& e) {
    e.add_context(std::move(message));
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what()).add_context(std::move(message));
  }
}

}  // namespace tw
