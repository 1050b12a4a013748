#pragma once
// The TypeScript form of the values the launcher exchanges with the page, for
// the generated page files (records.ts, api.ts): a record by its own name,
// declared once with its keys in declaration order; null where an optional is
// written as null, a key left out where it is omitted. Only the page files'
// generator asks for these texts; the commands merely name the types.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "record/record.hpp"

namespace tw::app {

namespace page_detail {
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class V>
struct is_text_map<std::map<std::string, V>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
inline constexpr bool is_free_json =
    std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>;
template <class>
inline constexpr bool unknown_type = false;
// One address per record type: two records that would share a TypeScript
// name are told apart by it.
template <class T>
inline constexpr char identity = 0;
}  // namespace page_detail

class PageTypes;

// A type read and written by a hand-made codec names its TypeScript forms by
// specialising this where its commands are declared:
//   static std::string type(PageTypes&);   as the launcher writes it
//   static std::string input(PageTypes&);  as the launcher reads it
template <class T>
struct PageType;

class PageTypes {
 public:
  // The TypeScript type of a value of T as the launcher writes it; the
  // records it names are declared (a record's own records before it).
  template <class T>
  std::string type() {
    return form<Way::written, T>();
  }

  // The TypeScript type of what the launcher reads as a T: a key that is
  // optional or has a default may be left out (an optional one may be null).
  // A record whose keys are all required has one form for both ways; any
  // other gets a second one, `<Name>Input`.
  template <class T>
  std::string input() {
    return form<Way::read, T>();
  }

  template <record::Described T>
  void declare() {
    const std::string name = record::Codec<T>::name();
    if (!claim<T>(name)) return;
    std::string keys = body<Way::written, T>();
    declared_ += "export interface " + name + " {\n" + keys + "}\n\n";
    bodies_[name] = std::move(keys);
  }

  // Declares `type Name = form` once for T and gives the name; `form` is
  // asked for only the first time.
  template <class T, class Form>
  std::string alias(const std::string& name, Form&& form) {
    if (claim<T>(name)) declared_ += "export type " + name + " = " + form() + ";\n\n";
    return name;
  }

  // Every record declared so far, one blank line apart.
  std::string declarations() const {
    std::string out = declared_;
    if (!out.empty()) out.pop_back();
    return out;
  }

 private:
  enum class Way { written, read };

  template <Way W, class T>
  std::string form() {
    using namespace page_detail;
    if constexpr (std::is_void_v<T>) {
      return "null";  // a command without an answer replies null
    } else if constexpr (W == Way::written && requires(PageTypes& types) { PageType<T>::type(types); }) {
      return PageType<T>::type(*this);
    } else if constexpr (W == Way::read && requires(PageTypes& types) { PageType<T>::input(types); }) {
      return PageType<T>::input(*this);
    } else if constexpr (std::is_base_of_v<std::string, T> || std::is_base_of_v<std::filesystem::path, T>) {
      return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return "number";
    } else if constexpr (is_free_json<T>) {
      return "unknown";
    } else if constexpr (record::is_optional<T>::value) {
      return form<W, typename T::value_type>() + " | null";
    } else if constexpr (is_vector<T>::value) {
      std::string inner = form<W, typename T::value_type>();
      return inner.find('|') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
    } else if constexpr (is_text_map<T>::value) {
      return "Record<string, " + form<W, typename T::mapped_type>() + ">";
    } else if constexpr (is_pair<T>::value) {
      return "[" + form<W, typename T::first_type>() + ", " + form<W, typename T::second_type>() + "]";
    } else if constexpr (record::TextEnum<T>) {
      std::string out;
      for (const auto& [value, text] : tw_enum_texts(static_cast<const T*>(nullptr)))
        out += (out.empty() ? "\"" : " | \"") + std::string(text) + "\"";
      return out;
    } else if constexpr (W == Way::read && record::Described<T> &&
                         !requires(PageTypes& types) { PageType<T>::type(types); }) {
      const std::string name = type<T>();
      std::string keys = body<Way::read, T>();
      if (keys == bodies_[name]) return name;
      const std::string relaxed = name + "Input";
      if (claim<T*>(relaxed)) declared_ += "export interface " + relaxed + " {\n" + keys + "}\n\n";
      return relaxed;
    } else if constexpr (record::Described<T>) {
      declare<T>();
      return record::Codec<T>::name();
    } else {
      static_assert(unknown_type<T>, "no TypeScript form for this type");
    }
  }

  // A record's keys, one a line.
  template <Way W, class T>
  std::string body() {
    std::string out;
    record::for_each_field(record::Codec<T>::fields(), [&](const auto& f, std::size_t) {
      using M = typename std::decay_t<decltype(f)>::Member;
      out += "  " + std::string(f.key);
      if constexpr (record::is_optional<M>::value) {
        using V = typename M::value_type;
        if constexpr (W == Way::read) out += "?: " + form<W, V>() + " | null";
        else out += f.omit_none ? "?: " + form<W, V>() : ": " + form<W, V>() + " | null";
      } else {
        const bool may_be_left_out = W == Way::read && f.presence == record::Presence::defaulted;
        out += (may_be_left_out ? "?: " : ": ") + form<W, M>();
      }
      out += ";\n";
    });
    return out;
  }

  // True the first time T takes the name; two types never share one.
  template <class T>
  bool claim(const std::string& name) {
    auto [it, fresh] = owners_.emplace(name, &page_detail::identity<T>);
    if (!fresh && it->second != &page_detail::identity<T>)
      throw std::logic_error("two types are named " + name + " for the page");
    return fresh;
  }

  std::map<std::string, const void*> owners_;
  std::map<std::string, std::string> bodies_;  // each record's keys, as written
  std::string declared_;
};

}  // namespace tw::app
