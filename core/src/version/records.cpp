#include "version/records.hpp"

#include <bitset>
#include <utility>

namespace tw::version {

Manifest read_manifest(std::string_view bytes) { return record::read_json<Manifest>(bytes); }
VersionJson read_version_json(std::string_view bytes) {
  return record::read_json<VersionJson>(bytes);
}
AssetIndex read_asset_index(std::string_view bytes) {
  return record::read_json<AssetIndex>(bytes);
}
std::vector<LoaderEntry> read_loader_list(std::string_view bytes) {
  return record::read_json<std::vector<LoaderEntry>>(bytes);
}
LoaderProfile read_loader_profile(std::string_view bytes) {
  return record::read_json<LoaderProfile>(bytes);
}

}  // namespace tw::version

namespace tw::record {
namespace {

using version::ArgValue;
using version::Argument;
using version::Ruled;

constexpr std::string_view kNoArgument = "data did not match any variant of untagged enum Argument";
constexpr std::string_view kNoArgValue = "data did not match any variant of untagged enum ArgValue";

// Reads one well-formed value of any kind and writes it out again as JSON
// text, keys repeated and in document order, so that a form can be tried on
// it with the ordinary record readers. Containers count against the depth
// limit as they would in a record.
void hold(Parser& p, std::string& out) {
  const int c = p.peek_ws();
  switch (c) {
    case -1: p.fail_peek("EOF while parsing a value");
    case 'n': p.eat(); p.ident("ull"); out += "null"; return;
    case 't': p.eat(); p.ident("rue"); out += "true"; return;
    case 'f': p.eat(); p.ident("alse"); out += "false"; return;
    case '"': p.eat(); escape_string(out, p.string_after_quote()); return;
    case '[': {
      p.enter();
      p.eat();
      out += '[';
      bool first = true;
      bool comma = false;
      while (p.next_element(first)) {
        if (std::exchange(comma, true)) out += ',';
        hold(p, out);
      }
      p.end_array();
      p.leave();
      out += ']';
      return;
    }
    case '{': {
      p.enter();
      p.eat();
      out += '{';
      bool first = true;
      bool comma = false;
      std::string key;
      while (p.next_key(first, key)) {
        if (std::exchange(comma, true)) out += ',';
        escape_string(out, key);
        out += ':';
        p.colon();
        hold(p, out);
      }
      p.end_object();
      p.leave();
      out += '}';
      return;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        // No form of an argument holds a number, so any spelling that keeps
        // it a number will do.
        const Number n = p.number();
        switch (n.kind) {
          case Number::u64: out += std::to_string(n.u); return;
          case Number::i64: out += std::to_string(n.i); return;
          case Number::f64: out += "0.5"; return;
        }
      }
      p.fail_peek("expected value");
  }
}

Parser held_parser(const std::string& held) { return Parser(held, ReadOptions{.positions = false}); }

void read_arg_value_held(Parser& q, ArgValue& out) {
  const int c = q.peek_ws();
  if (c == '"') {
    std::string s;
    decode(q, s);
    out.form = std::move(s);
  } else if (c == '[') {
    std::vector<std::string> texts;
    decode(q, texts);
    out.form = std::move(texts);
  } else {
    q.fail(std::string(kNoArgValue));
  }
}

// The ruled form: an object only (no array form), keys as in a record.
void read_ruled_held(Parser& q, Ruled& out) {
  if (q.peek_ws() != '{') q.fail("invalid type, expected struct variant Argument::Ruled");
  q.enter();
  q.eat();
  std::bitset<2> seen;
  bool first = true;
  std::string key;
  while (q.next_key(first, key)) {
    const int i = key == "rules" ? 0 : key == "value" ? 1 : -1;
    q.colon();
    if (i < 0) {
      q.skip_value();
      continue;
    }
    if (seen[i]) q.fail(fmt::format("duplicate field `{}`", key));
    seen[i] = true;
    if (i == 0)
      decode(q, out.rules);
    else
      read_arg_value_held(q, out.value);
  }
  q.end_object();
  q.leave();
  if (!seen[0]) q.fail("missing field `rules`");
  if (!seen[1]) q.fail("missing field `value`");
}

}  // namespace

void Codec<ArgValue>::read(Parser& p, ArgValue& out) {
  std::string held;
  hold(p, held);
  try {
    Parser q = held_parser(held);
    read_arg_value_held(q, out);
    q.end();
  } catch (const Error&) {
    p.fail(std::string(kNoArgValue));
  }
}

void Codec<ArgValue>::write(Writer& w, const ArgValue& v) {
  if (const auto* s = std::get_if<std::string>(&v.form))
    encode(w, *s);
  else
    encode(w, std::get<std::vector<std::string>>(v.form));
}

void Codec<Argument>::read(Parser& p, Argument& out) {
  if (p.peek_ws() == '"') {
    p.eat();
    out.form = p.string_after_quote();
    return;
  }
  std::string held;
  hold(p, held);
  try {
    Parser q = held_parser(held);
    Ruled ruled;
    read_ruled_held(q, ruled);
    q.end();
    out.form = std::move(ruled);
  } catch (const Error&) {
    // Whatever made the ruled form fail, the document reports the union.
    p.fail(std::string(kNoArgument));
  }
}

void Codec<Argument>::write(Writer& w, const Argument& v) {
  if (const auto* s = std::get_if<std::string>(&v.form)) {
    encode(w, *s);
    return;
  }
  const Ruled& r = std::get<Ruled>(v.form);
  w.begin_object();
  w.key("rules");
  encode(w, r.rules);
  w.key("value");
  encode(w, r.value);
  w.end_object();
}

}  // namespace tw::record
