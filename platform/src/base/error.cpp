/*
 * Builds the one-line text of an error, gets text out of any exception, sorts failures by whether
 * a reply had begun, and makes new errors from a cause or an errno value. The text is kept beside
 * the chain and rebuilt whole whenever a message is added.
 */
#include "base/error.hpp"

#include <cstring>

namespace tw {

void Error::rebuild() {
  text_.clear();
  for (const auto& m : chain_) {
    // Testing the position too keeps the separator after an empty first message: "" and "x" give
    // ": x".
    if (!text_.empty() || &m != &chain_.front()) text_ += ": ";
    text_ += m;
  }
}

std::string error_text(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->text();
  return e.what();
}

std::string current_error_text() {
  try {
    // A bare throw with no exception being handled terminates the program, so call this only from
    // within a handler.
    throw;
  } catch (const std::exception& e) {
    return error_text(e);
  } catch (...) {
    return "unknown error";
  }
}

bool failed_to_send(const Error& e) noexcept {
  if (e.facts().in_reply) return false;
  switch (e.kind()) {
    case ErrorKind::http_send:
    case ErrorKind::unreachable:
    case ErrorKind::timed_out:
    case ErrorKind::broke_off:
    case ErrorKind::insecure:
    case ErrorKind::proxy_unreachable:
    case ErrorKind::proxy_refused:
      return true;
    default:
      return false;
  }
}

bool failed_in_reply(const Error& e) noexcept { return e.kind() == ErrorKind::http_body || e.facts().in_reply; }

Error error_told_as(const std::exception_ptr& cause, std::string text) {
  Error out(std::move(text));
  if (!cause) return out;
  try {
    std::rethrow_exception(cause);
  } catch (const Error& e) {
    // For the remaining kinds, such as `cancelled` or `io`, the new error stays `other` and
    // carries no facts.
    if (is_player_failure(e.kind())) out.with_kind(e.kind()).with_facts(e.facts());
  } catch (...) {
  }
  return out;
}

Error current_error_told_as(std::string text) { return error_told_as(std::current_exception(), std::move(text)); }

static std::string errno_message(int err) {
  char buf[256];
  // GNU strerror_r returns the message, possibly not in buf.
  return ::strerror_r(err, buf, sizeof buf);
}

Error sys_error(int err) { return Error(errno_message(err), ErrorKind::io).with_errno(err); }

Error sys_error(int err, std::string context) {
  return sys_error(err).add_context(std::move(context));
}

}  // namespace tw
