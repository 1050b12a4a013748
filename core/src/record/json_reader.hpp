#pragma once
// A strict JSON pull reader over bytes that keeps its place, so every record
// can fail with the exact texts the launcher promises ("missing field `x` at
// line 3 column 1"). Positions follow one rule: the line (from 1) and the
// number of bytes consumed on that line when the error was found.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tw::record {

struct ReadOptions {
  // Without positions, messages stand alone (as for values already in memory,
  // such as one command argument).
  bool positions = true;
  // Nesting deeper than this fails with "recursion limit exceeded".
  int max_depth = 512;
  // For the files of other programs, which may hold anything: a value that
  // does not read as what a record declares (a wrong type, a number out of
  // range, a record given as anything but an object) reads as if it were
  // missing (in a map: as if its key were not there), a missing required
  // field takes its type's default, and a key given twice keeps the later
  // value. The text must still be valid JSON.
  bool lenient = false;
  // Array elements and object members read, all told (0: no bound). One
  // more fails with `TooManyValues`, which a lenient read never passes over:
  // a small compressed file can spell out tens of millions of empty records.
  // Skipped values build nothing and do not count.
  std::uint64_t max_items = 0;
};

// A document that holds more values than its read allows.
class TooManyValues : public Error {
 public:
  using Error::Error;
};

// A JSON number as read: a whole number that fits u64, a negative whole
// number that fits i64, or anything else as a double.
struct Number {
  enum Kind { u64, i64, f64 } kind = u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// How a found value is named in "invalid type" and "invalid value" texts.
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);

class Parser {
 public:
  explicit Parser(std::string_view input, ReadOptions options = {});

  // Skips white space and returns the next byte without consuming it, or -1.
  int peek_ws();
  int peek() const { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1; }
  bool lenient() const { return opt_.lenient; }
  std::uint64_t max_items() const { return opt_.max_items; }

  // A place to come back to, so that a lenient read can skip a value that
  // failed half-way through.
  struct Mark {
    std::size_t pos;
    int depth_left;
  };
  Mark mark() const { return {pos_, depth_left_}; }
  void rewind(Mark m) {
    pos_ = m.pos;
    depth_left_ = m.depth_left;
  }
  void eat() { ++pos_; }
  std::size_t index() const { return pos_; }

  // Errors at the current place, or one byte further (the peeked byte).
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_peek(std::string message) const;
  Error error_at(std::size_t index, std::string message) const;

  // Reads a string; the opening quote has been consumed. Keeps escapes
  // decoded and refuses bytes that are not UTF-8.
  std::string string_after_quote();
  // Reads "ull", "rue", "alse" after the first letter.
  void ident(std::string_view rest);
  // Reads a number at '-' or a digit; without `want_value` only its syntax
  // is checked (a skipped number may be out of range).
  Number number(bool want_value = true);

  // Skips one value of any depth (not limited by max_depth).
  void skip_value();

  // Object and array walking. `first` starts true and is kept by the caller.
  // next_key returns false at the closing brace (not consumed).
  bool next_key(bool& first, std::string& key);
  void colon();
  void end_object();
  // next_element returns false at the closing bracket (not consumed).
  bool next_element(bool& first);
  void end_array();
  // The end of an array read as a fixed number of values, `taken` of them
  // read. In a file more values are "trailing characters"; a value already
  // in memory (no positions) is a sequence of known length, so they are
  // "invalid length {all}, expected fewer elements in array".
  void end_fixed_array(std::size_t taken);

  void enter();  // after consuming '[' or '{': counts depth
  void leave() { ++depth_left_; }

  // Fails with "invalid type: <found>, expected <expected>" the way a reader
  // that wanted something else would: scalars are consumed first.
  [[noreturn]] void invalid_type(std::string_view expected);

  // After the document's value only white space may follow.
  void end();

 private:
  void skip_string();
  void count_item();
  void escape(std::string& out);
  unsigned hex4();

  std::string_view in_;
  std::size_t pos_ = 0;
  ReadOptions opt_;
  int depth_left_;
  std::uint64_t items_ = 0;
};

// The members of the one JSON object `object_json` holds, each key with its
// value's own bytes, in the text's order (a key given twice comes twice), so
// a caller decodes only the values it wants. The text must be that object,
// white space around it aside; anything else fails as a parse error.
std::vector<std::pair<std::string, std::string_view>> raw_members(std::string_view object_json);

}  // namespace tw::record
