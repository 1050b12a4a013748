#pragma once
// A failure as the page words it for a player: it routes on the kind and the
// facts beside it, and shows the text itself unchanged under its sentence.
// The kind and its facts are named where the failure happens and travel in
// the error (base/error.hpp); this is their form on the wire, given for the
// kinds the page words (`is_player_failure`) and for no other.

#include <exception>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "record/record.hpp"

namespace tw {

TW_ENUM_TEXTS(ErrorKind, {ErrorKind::unreachable, "unreachable"}, {ErrorKind::timed_out, "timed_out"},
              {ErrorKind::broke_off, "broke_off"}, {ErrorKind::insecure, "insecure"},
              {ErrorKind::proxy_unreachable, "proxy_unreachable"}, {ErrorKind::proxy_refused, "proxy_refused"},
              {ErrorKind::http_status, "http_status"}, {ErrorKind::unknown_version, "unknown_version"},
              {ErrorKind::no_java, "no_java"}, {ErrorKind::not_a_zip, "not_a_zip"})

// An error's kind and facts as the page reads them; `code` is the HTTP
// status, or the proxy's answer.
struct FailureClass {
  ErrorKind kind = ErrorKind::unreachable;
  std::optional<std::string> host;
  std::optional<int> code;
  std::optional<std::string> status;
  std::optional<std::string> version;
  std::optional<std::string> java;
  std::optional<std::string> system;
  std::optional<std::string> file;
  bool operator==(const FailureClass&) const = default;
};
TW_RECORD_NAMED(FailureClass, "FailureClass", TW_REQ(kind), TW_OPT_OMIT(host), TW_OPT_OMIT(code),
                TW_OPT_OMIT(status), TW_OPT_OMIT(version), TW_OPT_OMIT(java), TW_OPT_OMIT(system),
                TW_OPT_OMIT(file))

// The wire form of an error, when the page words its kind.
std::optional<FailureClass> failure_of(const Error& e);
std::optional<FailureClass> failure_of(const std::exception& e);
std::optional<FailureClass> failure_of(const std::exception_ptr& e);
std::optional<FailureClass> current_failure();  // of the exception being handled

}  // namespace tw
