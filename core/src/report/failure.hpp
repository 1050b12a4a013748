#pragma once
// What kind of failure a launcher text tells of, for the page to say in a
// player's words: it routes on the kind and the facts beside it, and shows the
// text itself unchanged under its sentence. Texts of no known kind get none.

#include <optional>
#include <string>
#include <string_view>

#include "record/record.hpp"

namespace tw::report {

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
TW_ENUM_TEXTS(FailureKind, {FailureKind::unreachable, "unreachable"}, {FailureKind::timed_out, "timed_out"},
              {FailureKind::broke_off, "broke_off"}, {FailureKind::insecure, "insecure"},
              {FailureKind::proxy_unreachable, "proxy_unreachable"}, {FailureKind::proxy_refused, "proxy_refused"},
              {FailureKind::http_status, "http_status"}, {FailureKind::unknown_version, "unknown_version"},
              {FailureKind::no_java, "no_java"}, {FailureKind::not_a_zip, "not_a_zip"})

struct FailureClass {
  FailureKind kind = FailureKind::unreachable;
  std::optional<std::string> host;     // the host a network failure names; absent when it names none
  std::optional<int> code;             // the proxy's answer, or the HTTP status
  std::optional<std::string> status;   // the status with its reason, "404 Not Found"
  std::optional<std::string> version;  // the Minecraft version
  std::optional<std::string> java;     // the Java major version
  std::optional<std::string> system;   // the system and architecture, "linux x64"
  std::optional<std::string> file;     // the file's name
  bool operator==(const FailureClass&) const = default;
};
TW_RECORD(FailureClass, TW_REQ(kind), TW_OPT_OMIT(host), TW_OPT_OMIT(code), TW_OPT_OMIT(status),
          TW_OPT_OMIT(version), TW_OPT_OMIT(java), TW_OPT_OMIT(system), TW_OPT_OMIT(file))

// The kind of the one-line failure text (`error_text`), if it is one the page
// words; the texts are the HTTP client's, the download engine's, the version
// list's, Java's and the ZIP reader's.
std::optional<FailureClass> failure_class(std::string_view text);

}  // namespace tw::report
