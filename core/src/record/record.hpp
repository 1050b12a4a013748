#pragma once
// The record toolkit: one declaration per record drives both reading and
// writing, so keys, order, defaults and messages can never disagree.
//
//   struct FileRef { std::optional<std::string> id; std::string sha1; std::uint64_t size = 0; };
//   TW_RECORD(FileRef, TW_OPT(id), TW_REQ(sha1), TW_DEF(size, 0));
//
//   FileRef f = tw::record::read_json<FileRef>(bytes);          // throws tw::Error
//   std::string s = tw::record::write_json(f, Style::pretty);
//
// Reading: keys in any order; unknown keys skipped; a known key twice fails
// ("duplicate field `x`"); the first missing required key in declaration
// order fails ("missing field `x`"); null only for optional fields; integers
// must be whole and in range; a record may also come as an array of its
// values in declaration order. Writing: declaration order, every key, null
// for an absent optional (or nothing, for TW_OPT_OMIT), maps in byte order.
//
// Files of other programs are read with `ReadOptions::lenient` (see there).
// A format whose files are written with their keys in byte order, but whose
// fields are read in another declared order, says TW_KEYS_WRITTEN_SORTED(T).
// TW_WRITTEN(m) declares a field that is written but never read: the reader
// passes over its key as over any unknown one.
// TW_REQ_OR_ABSENT(m) declares a required field held as a std::optional, for
// a format read strictly by one caller and leniently by another.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "record/json_reader.hpp"
#include "record/json_writer.hpp"

namespace tw::record {

template <class T, class Enable = void>
struct Codec;

template <class T>
void decode(Parser& p, T& out) {
  Codec<T>::read(p, out);
}

// Reads one value; in a lenient read a value that does not fit `out` is
// skipped and the answer is false (`out` then holds nothing to rely on).
// Broken JSON fails either way: the skip reads the same text again and stops
// where it breaks.
template <class T>
bool decode_fits(Parser& p, T& out) {
  if (!p.lenient()) {
    Codec<T>::read(p, out);
    return true;
  }
  const Parser::Mark start = p.mark();
  try {
    Codec<T>::read(p, out);
    return true;
  } catch (const TooManyValues&) {
    throw;  // the whole document is refused, not one value
  } catch (const Error&) {
    p.rewind(start);
    p.skip_value();
    return false;
  }
}

// As decode_fits; a value that does not fit leaves `fallback` in `out`.
template <class T>
void decode_or(Parser& p, T& out, const T& fallback) {
  if (!decode_fits(p, out)) out = fallback;
}
template <class T>
void encode(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// Reads one whole document; only white space may follow the value.
template <class T>
T read_json(std::string_view bytes, ReadOptions options = {}) {
  Parser p(bytes, options);
  T value{};
  decode_or(p, value, T{});
  p.end();
  return value;
}

// The most array elements and object members, all told, that a file of
// another program may hold: tens of times what the largest real pack
// manifest has, and still only megabytes of records in memory.
inline constexpr std::uint64_t kForeignMaxItems = 100'000;

// The sentence a file `name` with more values than that is refused with.
std::string too_many_values(std::string_view name);

// As read_json, for the file `name` of another program, which may hold
// more values than kForeignMaxItems: it then fails with too_many_values.
template <class T>
T read_foreign_json(std::string_view bytes, std::string_view name, ReadOptions options = {}) {
  options.max_items = kForeignMaxItems;
  try {
    return read_json<T>(bytes, options);
  } catch (const TooManyValues&) {
    throw TooManyValues(too_many_values(name), ErrorKind::parse);
  }
}

// Reads the file `name` that another program wrote (or a pack made by
// hand), leniently: text that is not UTF-8 JSON gives a record with nothing
// in it. It fails only for more values than kForeignMaxItems, with
// too_many_values.
template <class T>
T read_json_leniently(std::string_view bytes, std::string_view name) {
  if (!text::is_valid_utf8(bytes)) return T{};
  try {
    return read_foreign_json<T>(bytes, name, {.positions = false, .lenient = true});
  } catch (const TooManyValues&) {
    throw;
  } catch (const Error&) {
    return T{};  // not JSON at all
  }
}

template <class T>
std::string write_json(const T& value, Style style = Style::compact) {
  Writer w(style);
  encode(w, value);
  return w.take();
}

// ---- fields -----------------------------------------------------------------

enum class Presence { required, optional, defaulted, written };

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  Presence presence;
  M fallback{};
  bool omit_none = false;       // an absent optional is left out when writing
  bool value_required = false;  // an optional that a strict read wants there and not null
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class C, class M>
Field<C, M> req(std::string_view key, M C::*m) {
  return {key, m, Presence::required};
}
template <class C, class M>
Field<C, M> opt(std::string_view key, M C::*m) {
  static_assert(is_optional<M>::value, "an optional field is a std::optional");
  return {key, m, Presence::optional};
}
template <class C, class M>
Field<C, M> opt_omitted(std::string_view key, M C::*m) {
  static_assert(is_optional<M>::value, "an optional field is a std::optional");
  return {key, m, Presence::optional, M{}, true};
}
// A required field held as a std::optional: a strict read wants it there and
// not null, with the same texts as for a plain field, while a lenient read
// leaves it absent when it is missing or does not fit, so that a look at
// another program's file tells "missing" from any value.
template <class C, class M>
Field<C, M> req_or_absent(std::string_view key, M C::*m) {
  static_assert(is_optional<M>::value, "a required-or-absent field is a std::optional");
  return {key, m, Presence::required, M{}, false, true};
}
template <class C, class M>
Field<C, M> def(std::string_view key, M C::*m) {
  return {key, m, Presence::defaulted, M{}};
}
template <class C, class M, class V>
Field<C, M> def(std::string_view key, M C::*m, V&& value) {
  return {key, m, Presence::defaulted, M(std::forward<V>(value))};
}
template <class C, class M>
Field<C, M> written(std::string_view key, M C::*m) {
  return {key, m, Presence::written};
}

#define TW_RECORD_NAMED(Type, Name, ...)                               \
  [[maybe_unused]] inline const auto& tw_record_fields(const Type*) { \
    using Self = Type;                                                 \
    static const auto fields = std::make_tuple(__VA_ARGS__);           \
    return fields;                                                     \
  }                                                                    \
  [[maybe_unused]] constexpr std::string_view tw_record_name(const Type*) { return Name; }
#define TW_RECORD(Type, ...) TW_RECORD_NAMED(Type, #Type, __VA_ARGS__)
#define TW_REQ(m) ::tw::record::req(#m, &Self::m)
#define TW_OPT(m) ::tw::record::opt(#m, &Self::m)
#define TW_OPT_OMIT(m) ::tw::record::opt_omitted(#m, &Self::m)
#define TW_REQ_OR_ABSENT(m) ::tw::record::req_or_absent(#m, &Self::m)
#define TW_DEF(m, ...) ::tw::record::def(#m, &Self::m __VA_OPT__(, ) __VA_ARGS__)
#define TW_REQ_AS(key, m) ::tw::record::req(key, &Self::m)
#define TW_OPT_AS(key, m) ::tw::record::opt(key, &Self::m)
#define TW_DEF_AS(key, m, ...) ::tw::record::def(key, &Self::m __VA_OPT__(, ) __VA_ARGS__)
#define TW_WRITTEN(m) ::tw::record::written(#m, &Self::m)
#define TW_WRITTEN_AS(key, m) ::tw::record::written(key, &Self::m)
#define TW_KEYS_WRITTEN_SORTED(Type) \
  [[maybe_unused]] constexpr bool tw_record_keys_sorted(const Type*) { return true; }

template <class T>
concept Described = requires(const T* p) {
  tw_record_fields(p);
  tw_record_name(p);
};

template <class Tuple, class F, std::size_t... I>
void for_each_field_impl(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(t), I), ...);
}
template <class Tuple, class F>
void for_each_field(const Tuple& t, F&& f) {
  for_each_field_impl(t, std::forward<F>(f),
                      std::make_index_sequence<std::tuple_size_v<std::decay_t<Tuple>>>{});
}

template <Described T>
struct Codec<T> {
  static const auto& fields() { return tw_record_fields(static_cast<const T*>(nullptr)); }
  static constexpr std::size_t count =
      std::tuple_size_v<std::decay_t<decltype(tw_record_fields(static_cast<const T*>(nullptr)))>>;
  static std::string name() { return std::string(tw_record_name(static_cast<const T*>(nullptr))); }
  static std::string expected() { return "struct " + name(); }
  // The fields a reader takes (all but the written-only ones).
  static std::size_t read_count() {
    static const std::size_t n = [] {
      std::size_t k = 0;
      for_each_field(fields(), [&](const auto& f, std::size_t) { k += f.presence != Presence::written; });
      return k;
    }();
    return n;
  }
  // The order fields are written in: declaration order, or the byte order of
  // their keys.
  static const std::array<std::size_t, count>& write_order() {
    static const std::array<std::size_t, count> order = [] {
      std::array<std::size_t, count> o{};
      std::array<std::string_view, count> keys{};
      for_each_field(fields(), [&](const auto& f, std::size_t i) {
        o[i] = i;
        keys[i] = f.key;
      });
      if constexpr (requires(const T* t) { tw_record_keys_sorted(t); })
        std::sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
      return o;
    }();
    return order;
  }

  static void read(Parser& p, T& out) {
    int c = p.peek_ws();
    if (c == '{') {
      p.enter();
      p.eat();
      read_object(p, out);
      p.leave();
    } else if (c == '[' && !p.lenient()) {
      p.enter();
      p.eat();
      read_array(p, out);
      p.leave();
    } else {
      p.invalid_type(expected());
    }
  }

  template <class F>
  static void read_field(Parser& p, const F& f, T& out) {
    using M = typename F::Member;
    if constexpr (is_optional<M>::value) {
      if (f.value_required && !p.lenient()) {
        typename M::value_type value{};
        decode(p, value);
        out.*(f.member) = std::move(value);
        return;
      }
    }
    decode_or(p, out.*(f.member), f.fallback);
  }

  static void read_object(Parser& p, T& out) {
    std::bitset<count> seen;
    bool first = true;
    std::string key;
    while (p.next_key(first, key)) {
      bool matched = false;
      for_each_field(fields(), [&](const auto& f, std::size_t i) {
        if (matched || f.key != key || f.presence == Presence::written) return;
        matched = true;
        if (seen[i] && !p.lenient()) {
          p.peek_ws();
          p.fail(fmt::format("duplicate field `{}`", key));
        }
        p.colon();
        read_field(p, f, out);
        seen[i] = true;
      });
      if (!matched) {
        p.colon();
        p.skip_value();
      }
    }
    p.end_object();
    for_each_field(fields(), [&](const auto& f, std::size_t i) {
      if (seen[i]) return;
      switch (f.presence) {
        case Presence::required:
          if (!p.lenient()) p.fail(fmt::format("missing field `{}`", f.key));
          [[fallthrough]];
        case Presence::optional:
        case Presence::written:
        case Presence::defaulted: out.*(f.member) = f.fallback; break;
      }
    });
  }

  static void read_array(Parser& p, T& out) {
    bool first = true;
    bool ended = false;
    std::size_t taken = 0;  // readable fields so far
    const std::size_t all = read_count();
    for_each_field(fields(), [&](const auto& f, std::size_t) {
      if (f.presence == Presence::written) {
        out.*(f.member) = f.fallback;
        return;
      }
      if (!ended && p.next_element(first)) {
        read_field(p, f, out);
        ++taken;
        return;
      }
      ended = true;
      if (f.presence == Presence::defaulted) {
        out.*(f.member) = f.fallback;
        return;
      }
      p.end_array();
      p.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", taken, name(), all,
                         all == 1 ? "" : "s"));
    });
    p.end_fixed_array(all);
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    for (const std::size_t at : write_order()) {
      for_each_field(fields(), [&](const auto& f, std::size_t i) {
        if (i != at) return;
        if constexpr (is_optional<typename std::decay_t<decltype(f)>::Member>::value) {
          if (f.omit_none && !(v.*(f.member))) return;
        }
        w.key(f.key);
        encode(w, v.*(f.member));
      });
    }
    w.end_object();
  }
};

// ---- enums written as texts -----------------------------------------------

#define TW_ENUM_TEXTS(Type, ...)                                                           \
  [[maybe_unused]] inline const std::vector<std::pair<Type, std::string_view>>& tw_enum_texts( \
      const Type*) {                                                                       \
    static const std::vector<std::pair<Type, std::string_view>> texts{__VA_ARGS__};        \
    return texts;                                                                          \
  }

template <class E>
concept TextEnum = std::is_enum_v<E> && requires(const E* p) { tw_enum_texts(p); };

std::string one_of(const std::vector<std::string_view>& names);

template <TextEnum E>
std::string_view enum_text(E e) {
  for (const auto& [v, t] : tw_enum_texts(static_cast<const E*>(nullptr)))
    if (v == e) return t;
  return {};
}

template <TextEnum E>
std::optional<E> enum_from_text(std::string_view s) {
  for (const auto& [v, t] : tw_enum_texts(static_cast<const E*>(nullptr)))
    if (t == s) return v;
  return std::nullopt;
}

template <TextEnum E>
struct Codec<E> {
  static void read(Parser& p, E& out) {
    int c = p.peek_ws();
    if (c != '"') {
      if (c < 0) p.fail_peek("EOF while parsing a value");
      p.fail_peek("expected value");
    }
    p.eat();
    std::string s = p.string_after_quote();
    if (auto v = enum_from_text<E>(s)) {
      out = *v;
      return;
    }
    std::vector<std::string_view> names;
    for (const auto& [v, t] : tw_enum_texts(static_cast<const E*>(nullptr))) names.push_back(t);
    p.fail(fmt::format("unknown variant `{}`, {}", s, one_of(names)));
  }
  static void write(Writer& w, const E& v) { w.string(enum_text(v)); }
};

// ---- scalars ----------------------------------------------------------------

template <>
struct Codec<std::string> {
  static void read(Parser& p, std::string& out) {
    if (p.peek_ws() == '"') {
      p.eat();
      out = p.string_after_quote();
      return;
    }
    p.invalid_type("a string");
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static void read(Parser& p, bool& out) {
    int c = p.peek_ws();
    if (c == 't') {
      p.eat();
      p.ident("rue");
      out = true;
    } else if (c == 'f') {
      p.eat();
      p.ident("alse");
      out = false;
    } else {
      p.invalid_type("a boolean");
    }
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                 !std::is_same_v<I, char>>> {
  static void read(Parser& p, I& out) {
    int c = p.peek_ws();
    if (c != '-' && !(c >= '0' && c <= '9')) p.invalid_type(integer_name<I>());
    Number n = p.number();
    auto bad_value = [&] {
      p.fail(fmt::format("invalid value: {}, expected {}", describe_number(n), integer_name<I>()));
    };
    switch (n.kind) {
      case Number::u64:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) bad_value();
        out = static_cast<I>(n.u);
        return;
      case Number::i64:
        if constexpr (std::is_unsigned_v<I>) {
          bad_value();
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) bad_value();
          out = static_cast<I>(n.i);
        }
        return;
      case Number::f64:
        p.fail(fmt::format("invalid type: {}, expected {}", describe_number(n), integer_name<I>()));
    }
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.i64(v);
    else
      w.u64(v);
  }
};

template <>
struct Codec<double> {
  static void read(Parser& p, double& out) {
    int c = p.peek_ws();
    if (c != '-' && !(c >= '0' && c <= '9')) p.invalid_type("f64");
    Number n = p.number();
    out = n.kind == Number::u64 ? static_cast<double>(n.u)
          : n.kind == Number::i64 ? static_cast<double>(n.i)
                                  : n.f;
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

// Written with the float's own shortest digits; read as the nearest float.
template <>
struct Codec<float> {
  static void read(Parser& p, float& out) {
    double d = 0;
    Codec<double>::read(p, d);
    out = static_cast<float>(d);
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

// A path is held as bytes and written as text; one that is not UTF-8 cannot be.
template <>
struct Codec<std::filesystem::path> {
  static void read(Parser& p, std::filesystem::path& out) {
    std::string s;
    decode(p, s);
    out = std::filesystem::path(s);
  }
  static void write(Writer& w, const std::filesystem::path& v) {
    const std::string& s = v.native();
    if (!text::is_valid_utf8(s)) throw Error("path contains invalid UTF-8 characters");
    w.string(s);
  }
};

// ---- containers -------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static void read(Parser& p, std::optional<T>& out) {
    if (p.peek_ws() == 'n') {
      p.eat();
      p.ident("ull");
      out.reset();
      return;
    }
    T v{};
    decode(p, v);
    out = std::move(v);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      encode(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void read(Parser& p, std::vector<T>& out) {
    if (p.peek_ws() != '[') p.invalid_type("a sequence");
    p.enter();
    p.eat();
    out.clear();
    bool first = true;
    while (p.next_element(first)) {
      T v{};
      decode_or(p, v, T{});
      out.push_back(std::move(v));
    }
    p.end_array();
    p.leave();
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) encode(w, e);
    w.end_array();
  }
};

// Maps hold their keys in byte order; a key given twice keeps the later value.
template <class V>
struct Codec<std::map<std::string, V>> {
  static void read(Parser& p, std::map<std::string, V>& out) {
    if (p.peek_ws() != '{') p.invalid_type("a map");
    p.enter();
    p.eat();
    out.clear();
    bool first = true;
    std::string key;
    while (p.next_key(first, key)) {
      p.colon();
      V v{};
      // In a lenient read a value that does not fit is as if its key were
      // missing, also when the key came before with a value that did.
      if (decode_fits(p, v))
        out.insert_or_assign(key, std::move(v));
      else
        out.erase(key);
    }
    p.end_object();
    p.leave();
  }
  static void write(Writer& w, const std::map<std::string, V>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      encode(w, e);
    }
    w.end_object();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void read(Parser& p, std::pair<A, B>& out) {
    if (p.peek_ws() != '[') p.invalid_type("a tuple of size 2");
    p.enter();
    p.eat();
    bool first = true;
    auto element = [&](auto& slot, std::size_t i) {
      if (!p.next_element(first)) {
        p.end_array();
        p.fail(fmt::format("invalid length {}, expected a tuple of size 2", i));
      }
      decode(p, slot);
    };
    element(out.first, 0);
    element(out.second, 1);
    p.end_fixed_array(2);
    p.leave();
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    encode(w, v.first);
    encode(w, v.second);
    w.end_array();
  }
};

}  // namespace tw::record
