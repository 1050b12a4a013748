/*
 * Boils an exception down to the facts of a player failure, or nullopt when it is no Error or one
 * of another kind. The overloads narrow step by step, from exception_ptr to std::exception to
 * Error.
 */
#include "report/failure.hpp"

namespace tw {

std::optional<FailureClass> failure_of(const Error& e) {
  if (!is_player_failure(e.kind())) return std::nullopt;
  const ErrorFacts& f = e.facts();
  FailureClass out{.kind = e.kind(), .host = f.host, .status = f.status_text, .version = f.version,
                   .java = f.java, .system = f.system, .file = f.file};
  // Status 0 counts as none and sets no code.
  if (f.status != 0) out.code = f.status;
  return out;
}

std::optional<FailureClass> failure_of(const std::exception& e) {
  if (auto* err = dynamic_cast<const Error*>(&e)) return failure_of(*err);
  return std::nullopt;
}

std::optional<FailureClass> failure_of(const std::exception_ptr& e) {
  if (!e) return std::nullopt;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return failure_of(x);
  } catch (...) {
  }
  return std::nullopt;
}

// Outside a handler the pointer is null, so the answer is nullopt.
std::optional<FailureClass> current_failure() { return failure_of(std::current_exception()); }

}  // namespace tw
