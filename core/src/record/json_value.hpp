#pragma once
// The record toolkit's bridge to free JSON values (nlohmann::json): reading
// and writing them with the same strict rules as records. Kept apart from
// record.hpp so that only the sources that hold free values pay for the
// nlohmann headers.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "record/json_reader.hpp"
#include "record/json_writer.hpp"
#include "record/record.hpp"

namespace tw::record {

// Free JSON values: objects of nlohmann::json are in byte order of their keys,
// those of ordered_json in insertion order.
void write_value(Writer& w, const nlohmann::json& v);
void write_value(Writer& w, const nlohmann::ordered_json& v);
std::string to_text(const nlohmann::json& v, Style style = Style::compact);
std::string to_text(const nlohmann::ordered_json& v, Style style = Style::compact);

// Any JSON value; objects of nlohmann::json come out in byte order of their
// keys, those of ordered_json as given. A key given twice keeps the later value.
void read_any(Parser& p, nlohmann::json& out);
void read_any(Parser& p, nlohmann::ordered_json& out);

template <>
struct Codec<nlohmann::json> {
  static void read(Parser& p, nlohmann::json& out) { read_any(p, out); }
  static void write(Writer& w, const nlohmann::json& v) { write_value(w, v); }
};
template <>
struct Codec<nlohmann::ordered_json> {
  static void read(Parser& p, nlohmann::ordered_json& out) { read_any(p, out); }
  static void write(Writer& w, const nlohmann::ordered_json& v) { write_value(w, v); }
};

// Parses JSON text into a free value with the same strict rules.
nlohmann::json parse_json(std::string_view bytes, ReadOptions options = {});

// The file `name` of another program as a free value; none when it is not
// JSON. More values than kForeignMaxItems fail with too_many_values.
std::optional<nlohmann::json> parse_foreign_json(std::string_view bytes, std::string_view name);

// Looking into free values that come from other programs or services, where a
// key that is missing, or a value that is not an object, reads as absent
// rather than as an error.
const nlohmann::json* member(const nlohmann::json& v, std::string_view key);
// The member's text; absent as well when the member is not a string.
std::optional<std::string> text_member(const nlohmann::json& v, std::string_view key);

}  // namespace tw::record
