#pragma once
// Writes JSON text in the launcher's two forms: pretty (two spaces per level,
// "key": value, "[]"/"{}" when empty, no final line break) and compact.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::record {

enum class Style { pretty, compact };

class Writer {
 public:
  explicit Writer(Style style = Style::compact) : style_(style) {}

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view utf8);
  // A finished JSON value, written as it stands.
  void raw(std::string_view json);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(std::size_t depth);

  struct Frame {
    bool object;
    std::size_t count = 0;
  };
  Style style_;
  std::string out_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

void escape_string(std::string& out, std::string_view utf8);

}  // namespace tw::record
