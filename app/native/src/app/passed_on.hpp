#pragma once
// A service's JSON handed to the page as it came: every key and value passed
// on unread, written in byte order of the keys like any free value. `Shape`
// is a record of the keys the page reads of it; it only names the page's
// type and is never read or written itself.

#include <string>

#include <nlohmann/json.hpp>

#include "app/page_types.hpp"
#include "record/json_value.hpp"

namespace tw::app {

template <class Shape>
struct PassedOn {
  nlohmann::json value;
};

// The shape of an answer the page does not read: any JSON value.
struct Unread {};

template <class Shape>
struct PageType<PassedOn<Shape>> {
  static std::string type(PageTypes& types) { return types.type<Shape>(); }
  // Read back only as the page received it.
  static std::string input(PageTypes& types) { return types.type<Shape>(); }
};

template <>
struct PageType<Unread> {
  static std::string type(PageTypes& types) {
    return types.alias<Unread>("JsonValue", [] {
      return "string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue }";
    });
  }
};

}  // namespace tw::app

namespace tw::record {

template <class Shape>
struct Codec<app::PassedOn<Shape>> {
  static void read(Parser& p, app::PassedOn<Shape>& out) { read_any(p, out.value); }
  static void write(Writer& w, const app::PassedOn<Shape>& v) { write_value(w, v.value); }
};

}  // namespace tw::record
