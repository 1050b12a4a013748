#include "record/json_writer.hpp"
#include "record/json_value.hpp"

#include "record/number_format.hpp"

namespace tw::record {

void escape_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(s.data() + start, i - start);
    if (esc) {
      out += esc;
    } else {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (f.count++ > 0) out_ += ',';
  if (style_ == Style::pretty) newline_indent(stack_.size());
}

void Writer::key(std::string_view k) {
  Frame& f = stack_.back();
  if (f.count++ > 0) out_ += ',';
  if (style_ == Style::pretty) newline_indent(stack_.size());
  escape_string(out_, k);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::null() { before_value(); out_ += "null"; }
void Writer::boolean(bool v) { before_value(); out_ += v ? "true" : "false"; }
void Writer::u64(std::uint64_t v) { before_value(); out_ += std::to_string(v); }
void Writer::i64(std::int64_t v) { before_value(); out_ += std::to_string(v); }
void Writer::f64(double v) { before_value(); out_ += format_f64_json(v); }
void Writer::f32(float v) { before_value(); out_ += format_f32_json(v); }
void Writer::string(std::string_view s) { before_value(); escape_string(out_, s); }
void Writer::raw(std::string_view json) { before_value(); out_ += json; }

void Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({true});
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({false});
}

void Writer::end_object() {
  Frame f = stack_.back();
  stack_.pop_back();
  if (f.count > 0 && style_ == Style::pretty) newline_indent(stack_.size());
  out_ += '}';
}

void Writer::end_array() {
  Frame f = stack_.back();
  stack_.pop_back();
  if (f.count > 0 && style_ == Style::pretty) newline_indent(stack_.size());
  out_ += ']';
}

namespace {
template <class J>
void write_any(Writer& w, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: w.null(); break;
    case nlohmann::json::value_t::boolean: w.boolean(v.template get<bool>()); break;
    case nlohmann::json::value_t::number_unsigned: w.u64(v.template get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_integer: w.i64(v.template get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_float: w.f64(v.template get<double>()); break;
    case nlohmann::json::value_t::string: w.string(v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::binary: w.null(); break;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& e : v) write_any(w, e);
      w.end_array();
      break;
    case nlohmann::json::value_t::object:
      w.begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        write_any(w, it.value());
      }
      w.end_object();
      break;
  }
}
}  // namespace

void write_value(Writer& w, const nlohmann::json& v) { write_any(w, v); }
void write_value(Writer& w, const nlohmann::ordered_json& v) { write_any(w, v); }

std::string to_text(const nlohmann::json& v, Style style) {
  Writer w(style);
  write_value(w, v);
  return w.take();
}
std::string to_text(const nlohmann::ordered_json& v, Style style) {
  Writer w(style);
  write_value(w, v);
  return w.take();
}

}  // namespace tw::record
