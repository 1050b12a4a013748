/*
 * Builds nlohmann trees from JSON text and words two messages for the record templates. The tree
 * grows by recursion over one Parser: a peeked character picks the kind of value, and arrays and
 * objects call the same function for each child. parse_json lets failures through, while
 * parse_foreign_json answers nullopt for broken text. member and text_member look into a finished
 * tree and answer null or nothing where its shape does not fit.
 */
#include "record/record.hpp"
#include "record/json_value.hpp"

namespace tw::record {

// Two names give "expected `a` or `b`", three give "expected one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("expected `{}`", names[0]);
  if (names.size() == 2) return fmt::format("expected `{}` or `{}`", names[0], names[1]);
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string too_many_values(std::string_view name) {
  return fmt::format("{} holds more than {} values, far more than any real one, so it was not read.", name,
                     kForeignMaxItems);
}

namespace {
template <class J>
void read_any_impl(Parser& p, J& out) {
  int c = p.peek_ws();
  switch (c) {
    // This case has no break, so it relies on fail_peek throwing.
    case -1: p.fail_peek("EOF while parsing a value");
    case 'n': p.eat(); p.ident("ull"); out = nullptr; return;
    case 't': p.eat(); p.ident("rue"); out = true; return;
    case 'f': p.eat(); p.ident("alse"); out = false; return;
    case '"': p.eat(); out = p.string_after_quote(); return;
    case '[': {
      p.enter();
      p.eat();
      out = J::array();
      bool first = true;
      while (p.next_element(first)) {
        J v;
        read_any_impl(p, v);
        out.push_back(std::move(v));
      }
      p.end_array();
      p.leave();
      return;
    }
    case '{': {
      p.enter();
      p.eat();
      out = J::object();
      bool first = true;
      std::string key;
      while (p.next_key(first, key)) {
        p.colon();
        J v;
        read_any_impl(p, v);
        // A key given twice keeps the later value: {"a":1,"a":2} ends with a as 2.
        out[key] = std::move(v);
      }
      p.end_object();
      p.leave();
      return;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n = p.number();
        switch (n.kind) {
          case Number::u64: out = n.u; return;
          case Number::i64: out = n.i; return;
          case Number::f64: out = n.f; return;
        }
      }
      p.fail_peek("expected value");
  }
}
}  // namespace

void read_any(Parser& p, nlohmann::json& out) { read_any_impl(p, out); }
void read_any(Parser& p, nlohmann::ordered_json& out) { read_any_impl(p, out); }

nlohmann::json parse_json(std::string_view bytes, ReadOptions options) {
  return read_json<nlohmann::json>(bytes, options);
}

std::optional<nlohmann::json> parse_foreign_json(std::string_view bytes, std::string_view name) {
  try {
    return read_foreign_json<nlohmann::json>(bytes, name, {.positions = false});
  } catch (const TooManyValues&) {
    // Caught ahead of Error, or the handler below would turn a refused document into a mere
    // nullopt.
    throw;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The pointer leads into `v`, so it holds only while `v` lives unchanged. A member that is JSON
// null still gives a pointer, not nullptr.
const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const nlohmann::json& v, std::string_view key) {
  const nlohmann::json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace tw::record
