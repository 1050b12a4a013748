#pragma once
// The kind of a failure, for the page to say in a player's words: it routes
// on the kind and the facts beside it, and shows the text itself unchanged
// under its sentence. The kind is named where the failure happens and travels
// in the error (base/error.hpp); this is its form on the wire.

#include "base/error.hpp"
#include "record/record.hpp"

namespace tw {

TW_ENUM_TEXTS(FailureKind, {FailureKind::unreachable, "unreachable"}, {FailureKind::timed_out, "timed_out"},
              {FailureKind::broke_off, "broke_off"}, {FailureKind::insecure, "insecure"},
              {FailureKind::proxy_unreachable, "proxy_unreachable"}, {FailureKind::proxy_refused, "proxy_refused"},
              {FailureKind::http_status, "http_status"}, {FailureKind::unknown_version, "unknown_version"},
              {FailureKind::no_java, "no_java"}, {FailureKind::not_a_zip, "not_a_zip"})

TW_RECORD_NAMED(Failure, "FailureClass", TW_REQ(kind), TW_OPT_OMIT(host), TW_OPT_OMIT(code), TW_OPT_OMIT(status),
                TW_OPT_OMIT(version), TW_OPT_OMIT(java), TW_OPT_OMIT(system), TW_OPT_OMIT(file))

namespace report {
using FailureKind = tw::FailureKind;
using FailureClass = tw::Failure;
}  // namespace report

}  // namespace tw
