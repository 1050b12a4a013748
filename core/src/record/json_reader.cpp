#include "record/json_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "record/number_format.hpp"

namespace tw::record {
namespace {

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::u64: return fmt::format("integer `{}`", n.u);
    case Number::i64: return fmt::format("integer `{}`", n.i);
    case Number::f64: return fmt::format("floating point `{}`", format_f64_plain(n.f));
  }
  return {};
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = text::decode_utf8(s, pos);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0))
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          text::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

Parser::Parser(std::string_view input, ReadOptions options)
    : in_(input), opt_(options), depth_left_(options.max_depth) {}

Error Parser::error_at(std::size_t index, std::string message) const {
  if (!opt_.positions) return Error(std::move(message), ErrorKind::parse);
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < index && i < in_.size(); ++i) {
    if (in_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return Error(fmt::format("{} at line {} column {}", message, line, column), ErrorKind::parse);
}

void Parser::fail(std::string message) const { throw error_at(pos_, std::move(message)); }

void Parser::fail_peek(std::string message) const {
  throw error_at(std::min(pos_ + 1, in_.size()), std::move(message));
}

int Parser::peek_ws() {
  while (pos_ < in_.size() && is_ws(static_cast<unsigned char>(in_[pos_]))) ++pos_;
  return peek();
}

void Parser::count_item() {
  if (opt_.max_items == 0 || ++items_ <= opt_.max_items) return;
  throw TooManyValues(fmt::format("more than {} values", opt_.max_items), ErrorKind::parse);
}

void Parser::enter() {
  if (--depth_left_ <= 0) fail_peek("recursion limit exceeded");
}

void Parser::ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= in_.size()) fail("EOF while parsing a value");
    char got = in_[pos_++];
    if (got != want) fail("expected ident");
  }
}

unsigned Parser::hex4() {
  if (in_.size() - pos_ < 4) {
    pos_ = in_.size();
    fail("EOF while parsing a string");
  }
  unsigned v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = text::hex_digit_value(in_[pos_ + k]);
    if (h < 0) ok = false;
    v = v * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok) fail("invalid escape");
  return v;
}

void Parser::escape(std::string& out) {
  if (pos_ >= in_.size()) fail("EOF while parsing a string");
  char c = in_[pos_++];
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': break;
    default: fail("invalid escape");
  }
  unsigned n = hex4();
  if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    text::append_utf8(out, n);
    return;
  }
  if (peek() != '\\') {
    if (pos_ >= in_.size()) fail("EOF while parsing a string");
    ++pos_;
    fail("unexpected end of hex escape");
  }
  ++pos_;
  if (peek() != 'u') {
    if (pos_ >= in_.size()) fail("EOF while parsing a string");
    ++pos_;
    fail("unexpected end of hex escape");
  }
  ++pos_;
  unsigned n2 = hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
  text::append_utf8(out, 0x10000 + (((n - 0xD800) << 10) | (n2 - 0xDC00)));
}

std::string Parser::string_after_quote() {
  std::string out;
  std::size_t start = pos_;
  for (;;) {
    if (pos_ >= in_.size()) fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      out.append(in_.data() + start, pos_ - start);
      ++pos_;
      break;
    }
    if (c == '\\') {
      out.append(in_.data() + start, pos_ - start);
      ++pos_;
      escape(out);
      start = pos_;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++pos_;
  }
  if (!text::is_valid_utf8(out)) fail("invalid unicode code point");
  return out;
}

void Parser::skip_string() {
  for (;;) {
    if (pos_ >= in_.size()) fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= in_.size()) fail("EOF while parsing a string");
      char e = in_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': hex4(); break;
        default: fail("invalid escape");
      }
      continue;
    }
    if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
  }
}

Number Parser::number(bool want_value) {
  std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= in_.size()) {
    fail("invalid number");
  }
  char first = in_[pos_++];
  bool is_float = false;
  bool overflow = false;
  std::uint64_t sig = 0;
  if (first == '0') {
    if (is_digit(peek())) fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      auto d = static_cast<std::uint64_t>(in_[pos_] - '0');
      if (!overflow && (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10))
        overflow = true;
      if (!overflow) sig = sig * 10 + d;
      ++pos_;
    }
  } else {
    fail("invalid number");
  }
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    if (!is_digit(peek())) {
      if (pos_ >= in_.size()) fail_peek("EOF while parsing a value");
      fail_peek("invalid number");
    }
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= in_.size()) fail("EOF while parsing a value");
    if (!is_digit(in_[pos_])) {
      ++pos_;
      fail("invalid number");
    }
    while (is_digit(peek())) ++pos_;
  }
  Number n;
  if (!want_value) return n;
  if (!is_float && !overflow) {
    if (!negative) {
      n.kind = Number::u64;
      n.u = sig;
      return n;
    }
    if (sig != 0 && sig <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.kind = Number::i64;
      n.i = sig == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                ? std::numeric_limits<std::int64_t>::min()
                : -static_cast<std::int64_t>(sig);
      return n;
    }
    // "-0" and negatives beyond i64 read as floating point.
  }
  std::string textual(in_.substr(start, pos_ - start));
  errno = 0;
  double v = std::strtod(textual.c_str(), nullptr);
  if (std::isinf(v)) fail("number out of range");
  n.kind = Number::f64;
  n.f = v;
  return n;
}

void Parser::skip_value() {
  // Iterative so that skipped values may nest to any depth.
  std::vector<char> stack;
  for (;;) {
    int c = peek_ws();
    if (c < 0) fail_peek("EOF while parsing a value");
    bool opened = false;
    switch (c) {
      case 'n': ++pos_; ident("ull"); break;
      case 't': ++pos_; ident("rue"); break;
      case 'f': ++pos_; ident("alse"); break;
      case '"': ++pos_; skip_string(); break;
      case '[': case '{':
        ++pos_;
        stack.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          number(false);
          break;
        }
        fail_peek("expected value");
    }
    // After a value (or an opening bracket): close finished containers and
    // find where the next value starts.
    bool after_open = opened;
    for (;;) {
      if (stack.empty()) return;
      char frame = stack.back();
      int d = peek_ws();
      if (d < 0) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if ((frame == '[' && d == ']') || (frame == '{' && d == '}')) {
        ++pos_;
        stack.pop_back();
        after_open = false;
        continue;
      }
      if (!after_open) {
        if (d != ',') fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        ++pos_;
        if (frame == '[' && peek_ws() == ']') fail_peek("trailing comma");
      }
      if (frame == '{') {
        int k = peek_ws();
        if (k < 0) fail_peek("EOF while parsing an object");
        if (k == '}') fail_peek("trailing comma");
        if (k != '"') fail_peek("key must be a string");
        ++pos_;
        skip_string();
        int col = peek_ws();
        if (col < 0) fail_peek("EOF while parsing an object");
        if (col != ':') fail_peek("expected `:`");
        ++pos_;
      }
      break;
    }
  }
}

bool Parser::next_key(bool& first, std::string& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c < 0) fail_peek("EOF while parsing an object");
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (!first) {
    fail_peek("expected `,` or `}`");
  }
  first = false;
  if (c == '"') {
    ++pos_;
    key = string_after_quote();
    count_item();
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

void Parser::colon() {
  int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return;
  }
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

void Parser::end_object() {
  int c = peek_ws();
  if (c == '}') {
    ++pos_;
    return;
  }
  if (c == ',') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("trailing characters");
}

bool Parser::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c < 0) fail_peek("EOF while parsing a list");
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (!first) {
    fail_peek("expected `,` or `]`");
  }
  first = false;
  if (c == ']') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  count_item();
  return true;
}

void Parser::end_fixed_array(std::size_t taken) {
  if (opt_.positions || peek_ws() != ',') {
    end_array();
    return;
  }
  std::size_t all = taken;
  bool first = false;
  while (next_element(first)) {
    skip_value();
    ++all;
  }
  fail("invalid length " + std::to_string(all) + ", expected fewer elements in array");
}

void Parser::end_array() {
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    return;
  }
  if (c == ',') {
    ++pos_;
    if (peek_ws() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c < 0) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

void Parser::invalid_type(std::string_view expected) {
  int c = peek_ws();
  std::string found;
  switch (c) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n': ++pos_; ident("ull"); found = "null"; break;
    case 't': ++pos_; ident("rue"); found = "boolean `true`"; break;
    case 'f': ++pos_; ident("alse"); found = "boolean `false`"; break;
    case '"': ++pos_; found = describe_string(string_after_quote()); break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        found = describe_number(number());
        break;
      }
      fail_peek("expected value");
  }
  fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

void Parser::end() {
  if (peek_ws() >= 0) fail_peek("trailing characters");
}

std::vector<std::pair<std::string, std::string_view>> raw_members(std::string_view object_json) {
  Parser p(object_json);
  if (p.peek_ws() != '{') p.invalid_type("a JSON object");
  p.enter();
  p.eat();
  std::vector<std::pair<std::string, std::string_view>> out;
  bool first = true;
  std::string key;
  while (p.next_key(first, key)) {
    p.colon();
    p.peek_ws();
    const std::size_t from = p.index();
    p.skip_value();
    out.emplace_back(key, object_json.substr(from, p.index() - from));
  }
  p.end_object();
  p.leave();
  p.end();
  return out;
}

}  // namespace tw::record
