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

// What kind of failure the innermost cause was, for callers that react to a
// kind (a missing file, an HTTP status) rather than to a text.
enum class ErrorKind {
  other,
  io,            // a system call failed; `sys_errno` says which
  parse,         // a record or document did not read
  http_send,     // the request could not be sent or the connection failed
  http_status,   // the server answered with a failure status; `status` holds it
  http_body,     // reading the reply body failed
  http_decode,   // the reply body was not what was expected
  cancelled,
  install_changed,  // installed game files differ from the install; a reinstall mends it
};

// The kinds of failure the page words for a player, named where the failure
// happens (the HTTP client, the download engine, the version list, Java, the
// ZIP reader) and carried with the error; never read back from its text.
enum class FailureKind {
  unreachable,        // the host could not be reached
  timed_out,          // no answer in time
  broke_off,          // the connection broke off
  insecure,           // the secure connection failed
  proxy_unreachable,  // the network's proxy could not be reached
  proxy_refused,      // the proxy refused the connection; `code` is its answer
  http_status,        // refused with a failure status: `code`, `status`
  unknown_version,    // a Minecraft version not in the game's list: `version`
  no_java,            // no Java build to download: `java`, `system`
  not_a_zip,          // a file that is no archive: `file`, and `version` for a game jar
};

// A failure's kind with the facts known where it happened.
struct Failure {
  FailureKind kind = FailureKind::unreachable;
  std::optional<std::string> host;     // the host a network failure names; absent when it names none
  std::optional<int> code;             // the proxy's answer, or the HTTP status
  std::optional<std::string> status;   // the status with its reason, "404 Not Found"
  std::optional<std::string> version;  // the Minecraft version
  std::optional<std::string> java;     // the Java major version
  std::optional<std::string> system;   // the system and architecture, "linux x64"
  std::optional<std::string> file;     // the file's name
  bool operator==(const Failure&) const = default;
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
  int sys_errno() const noexcept { return errno_; }
  int status() const noexcept { return status_; }
  // The kind the page words this failure by, when it is one; context added
  // later keeps it.
  const std::optional<Failure>& failure() const noexcept { return failure_; }
  std::optional<Failure>& failure() noexcept { return failure_; }

  Error& with_errno(int e) & { errno_ = e; return *this; }
  Error&& with_errno(int e) && { errno_ = e; return std::move(*this); }
  Error& with_status(int s) & { status_ = s; return *this; }
  Error&& with_status(int s) && { status_ = s; return std::move(*this); }
  Error&& with_kind(ErrorKind k) && { kind_ = k; return std::move(*this); }
  Error& with_failure(Failure f) & { failure_ = std::move(f); return *this; }
  Error&& with_failure(Failure f) && { failure_ = std::move(f); return std::move(*this); }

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
  int errno_ = 0;
  int status_ = 0;
  std::optional<Failure> failure_;
};

inline std::string error_text(const Error& e) { return e.text(); }

// The text of any exception: an Error's chain, else what() of the exception.
std::string error_text(const std::exception& e);
std::string current_error_text();  // of the exception being handled
// The failure's kind an exception carries (an Error's), if any.
std::optional<Failure> failure_of(const std::exception& e);
std::optional<Failure> failure_of(const std::exception_ptr& e);
std::optional<Failure> current_failure();  // of the exception being handled
// A new error of `text` (which tells of the exception being handled in its
// own words) that keeps that exception's failure kind.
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
