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
