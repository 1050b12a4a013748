#include "base/error.hpp"

#include <cstring>

namespace tw {

void Error::rebuild() {
  text_.clear();
  for (const auto& m : chain_) {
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
    throw;
  } catch (const std::exception& e) {
    return error_text(e);
  } catch (...) {
    return "unknown error";
  }
}

std::optional<Failure> failure_of(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return err->failure();
  return std::nullopt;
}

std::optional<Failure> failure_of(const std::exception_ptr& e) {
  if (!e) return std::nullopt;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return failure_of(x);
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<Failure> current_failure() {
  try {
    throw;
  } catch (const std::exception& e) {
    return failure_of(e);
  } catch (...) {
    return std::nullopt;
  }
}

Error current_error_told_as(std::string text) {
  Error out(std::move(text));
  if (auto failure = current_failure()) out.with_failure(std::move(*failure));
  return out;
}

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
