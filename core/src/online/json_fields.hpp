#pragma once
// Reading the loose JSON of the online service, the session server and
// shares: a value that is not what is looked for reads as absent, never as
// an error. Private to this module.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "record/json_value.hpp"

namespace tw::online {

// The JSON of `s`, or none when it is not UTF-8 JSON. Nesting is capped by
// the record reader, so hostile text cannot exhaust the stack.
inline std::optional<nlohmann::json> parse_or_none(std::string_view s) {
  if (!text::is_valid_utf8(s)) return std::nullopt;
  try {
    return record::parse_json(s, {.positions = false});
  } catch (...) {
    return std::nullopt;
  }
}

using record::member;
using record::text_member;

}  // namespace tw::online
